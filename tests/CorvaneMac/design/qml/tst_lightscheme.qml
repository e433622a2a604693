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
        MacButton { text: "Back"; kind: "outline"; size: "large" }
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
        const flaggedColours = colours(data.kind, flagged)
        for (let i = 0; i < lightColours.length; ++i) {
            compare(flaggedColours[i], lightColours[i], "colour " + i)
        }
    }

    // What is drawn: the button's fill and label items, not only its colour properties.
    function test_flaggedButtonDrawsLikeLightButton() {
        TestAppearance.mode = "light"
        const plain = createTemporaryObject(button, testCase)
        const lightFill = String(findChild(plain, "fill").color)
        const lightBorder = String(findChild(plain, "fill").border.color)
        const lightLabel = String(findChild(plain, "label").color)

        TestAppearance.mode = "dark"
        const flagged = createTemporaryObject(button, testCase, { lightScheme: true })
        compare(String(findChild(flagged, "fill").color), lightFill)
        compare(String(findChild(flagged, "fill").border.color), lightBorder)
        compare(String(findChild(flagged, "label").color), lightLabel)
        verify(String(findChild(plain, "fill").color) !== lightFill, "an unflagged button turns dark")
    }
}
