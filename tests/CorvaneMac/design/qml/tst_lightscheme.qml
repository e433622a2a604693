import QtQuick
import QtTest
import Corvane.Design
import Corvane.TestSupport

// Components flagged `lightScheme` draw on a dark window exactly as unflagged ones on a light window.
TestCase {
    id: testCase
    name: "LightScheme"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: button
        MacButton { text: "Save key"; size: "large" }
    }
    Component {
        id: tag
        MacTag { text: "Free" }
    }
    Component {
        id: monogram
        MacCandyMonogram { text: "GQ"; tone: "c3"; size: 56 }
    }
    Component {
        id: hairline
        MacHairline { width: 100 }
    }
    Component {
        id: caption
        MacCaption { text: "That looks too short." }
    }

    function cleanup() {
        TestAppearance.mode = "light"
    }

    // Colours as text: a colour read from a property follows later changes.
    function colours(kind, item) {
        let list
        switch (kind) {
        case "button": list = [item.labelColor, item.fillColor, item.borderColor]; break
        case "tag": list = [item.ink, item.color]; break
        case "monogram": list = [findChild(item, "disc").color, findChild(item, "letters").color]; break
        default: list = [item.color]
        }
        return list.map(c => String(c))
    }

    function test_flaggedOnDarkEqualsLight_data() {
        const rows = []
        for (const kind of ["primary", "outline", "hairline", "danger", "dangerSolid", "soft"])
            rows.push({ tag: "button " + kind, component: button, kind: "button", props: { kind: kind } })
        for (const tone of ["neutral", "green", "amber", "danger", "accent"])
            rows.push({ tag: "tag " + tone, component: tag, kind: "tag", props: { tone: tone } })
        rows.push({ tag: "monogram", component: monogram, kind: "monogram", props: {} })
        rows.push({ tag: "hairline", component: hairline, kind: "hairline", props: {} })
        rows.push({ tag: "caption", component: caption, kind: "caption", props: {} })
        return rows
    }

    function test_flaggedOnDarkEqualsLight(data) {
        TestAppearance.mode = "light"
        verify(!MacTheme.dark)
        const plain = createTemporaryObject(data.component, testCase, data.props)
        const lightColours = colours(data.kind, plain)

        const flagged = createTemporaryObject(data.component, testCase, Object.assign({ lightScheme: true }, data.props))
        TestAppearance.mode = "dark"
        verify(MacTheme.dark)
        const darkColours = colours(data.kind, plain)
        const flaggedColours = colours(data.kind, flagged)
        for (let i = 0; i < lightColours.length; ++i) {
            compare(flaggedColours[i], lightColours[i], "colour " + i)
        }
        // The appearance did turn: the unflagged item follows it.
        verify(darkColours.some((c, i) => c !== lightColours[i]), "dark colours differ from light ones")
    }

    function test_flaggedButtonDrawsLikeLightButton() {
        TestAppearance.mode = "light"
        const plain = createTemporaryObject(button, testCase, { x: 10, y: 10 })
        waitForItemPolished(plain)
        const lightImage = grabImage(plain)
        plain.destroy()

        TestAppearance.mode = "dark"
        const flagged = createTemporaryObject(button, testCase, { x: 10, y: 10, lightScheme: true })
        const unflagged = createTemporaryObject(button, testCase, { x: 10, y: 60 })
        waitForItemPolished(flagged)
        verify(grabImage(flagged).equals(lightImage), "flagged button on a dark window matches the light one")
        verify(!grabImage(unflagged).equals(lightImage), "an unflagged button turns dark")
    }
}
