import QtQuick
import QtQuick.Layouts
import QtTest
import Corvane.App
import Corvane.Design
import Corvane.TestSupport

// The form text field: one box for plain and secure fields, a fixed height whatever the text,
// colours by appearance, a masked field that gives nothing away, and the model picker's search.
TestCase {
    id: testCase
    name: "InputField"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: fieldComponent
        MacInputField { width: 240 }
    }
    Component {
        id: layoutComponent
        ColumnLayout {
            width: 240
            property alias field: inner
            MacInputField {
                id: inner
                Layout.fillWidth: true
                height: 40
                mono: true
                placeholderText: "A placeholder much longer than the field it stands in, by several words"
            }
        }
    }
    Component {
        id: chatComponent
        ChatFixture {}
    }
    Component {
        id: pickerComponent
        MacModelPickerSheet {}
    }

    function cleanup() {
        themeAppearance.mode = "light"
    }

    function look(field) {
        const box = field.background
        return {
            width: box.width, height: box.height, radius: box.radius, border: box.border.width,
            fill: String(box.color), outline: String(box.border.color), ink: String(field.color),
            placeholder: String(field.placeholderTextColor), family: field.font.family,
            size: field.font.pixelSize > 0 ? field.font.pixelSize : field.font.pointSize,
            weight: field.font.weight, left: field.leftPadding, right: field.rightPadding,
            fieldHeight: field.height
        }
    }

    function test_secureAndPlainLookAlike_data() {
        return [
            { tag: "36 sans", height: 36, mono: false },
            { tag: "44 mono", height: 44, mono: true },
            { tag: "34 sans dark", height: 34, mono: false, dark: true },
            { tag: "40 mono light scheme on dark", height: 40, mono: true, dark: true, lightScheme: true },
        ]
    }

    function test_secureAndPlainLookAlike(data) {
        if (data.dark)
            themeAppearance.mode = "dark"
        const args = { height: data.height, mono: data.mono, lightScheme: data.lightScheme === true,
                       placeholderText: "Key" }
        const plain = createTemporaryObject(fieldComponent, testCase, args)
        args.secure = true
        const secure = createTemporaryObject(fieldComponent, testCase, args)
        waitForItemPolished(secure)
        compare(look(secure), look(plain))
        compare(plain.height, data.height)
        compare(plain.background.height, data.height)
        compare(plain.font.family, data.mono ? CVFont.mono(12, Font.Normal).family : CVFont.sans(13, Font.Normal).family)
        compare(secure.echoMode, TextInput.Password)
        compare(plain.echoMode, TextInput.Normal)
    }

    function test_heightHoldsUnderLongTextAndPlaceholder_data() {
        const longText = "sk-" + "0123456789abcdef".repeat(12)
        return [
            { tag: "placeholder only", text: "" },
            { tag: "long text", text: longText },
            { tag: "long text, secure", text: longText, secure: true },
        ]
    }

    function test_heightHoldsUnderLongTextAndPlaceholder(data) {
        const holder = createTemporaryObject(layoutComponent, testCase)
        const field = holder.field
        field.secure = data.secure === true
        field.text = data.text
        waitForItemPolished(holder)
        compare(field.height, 40)
        compare(field.background.height, 40)
        compare(field.width, 240)
        if (data.text.length > 0) {
            // One line that runs past the box and scrolls, never a second line.
            verify(field.contentWidth > field.width)
            verify(field.contentHeight < 40)
            verify(field.clip)
            field.cursorPosition = field.text.length
            verify(field.cursorRectangle.x + field.cursorRectangle.width <= field.width)
        } else {
            const placeholder = findChild(field, "input.placeholder")
            verify(placeholder.visible)
            verify(placeholder.truncated)
            compare(placeholder.lineCount, 1)
        }
    }

    function test_coloursFollowTheAppearance_data() {
        return [
            { tag: "light", mode: "light", lightScheme: false, dark: false },
            { tag: "dark", mode: "dark", lightScheme: false, dark: true },
            { tag: "light scheme on a dark window", mode: "dark", lightScheme: true, dark: false },
            { tag: "light scheme on a light window", mode: "light", lightScheme: true, dark: false },
        ]
    }

    function test_coloursFollowTheAppearance(data) {
        const field = createTemporaryObject(fieldComponent, testCase, { lightScheme: data.lightScheme })
        themeAppearance.mode = data.mode
        compare(MacTheme.dark, data.mode === "dark")
        compare(String(field.background.color), String(MacTheme.token("canvas", data.dark)))
        compare(String(field.background.border.color), String(MacTheme.token("rule", data.dark)))
        compare(String(field.color), String(MacTheme.token("ink", data.dark)))
        // The two schemes differ, so the comparisons above tell them apart.
        verify(String(MacTheme.token("canvas", true)) !== String(MacTheme.token("canvas", false)))
        if (!data.lightScheme) {
            compare(String(field.background.color), String(MacTheme.canvas))
            compare(String(field.background.border.color), String(MacTheme.rule))
        }
    }

    function test_secureFieldGivesNothingAway() {
        const plain = createTemporaryObject(fieldComponent, testCase, { placeholderText: "Label" })
        const secure = createTemporaryObject(fieldComponent, testCase,
                                             { secure: true, placeholderText: "sk-or-…", y: 60 })
        plain.text = "on the clipboard"
        plain.selectAll()
        plain.copy()

        secure.text = "sk-secret-value"
        // Accessibility hears of the placeholder, never of the text.
        verify(secure.Accessible.passwordEdit)
        compare(secure.Accessible.description, "sk-or-…")
        verify(String(secure.Accessible.name).indexOf("secret") < 0)
        compare(plain.Accessible.name, "Label")
        verify(secure.displayText.indexOf("secret") < 0)
        verify((secure.inputMethodHints & Qt.ImhSensitiveData) !== 0)
        verify((secure.inputMethodHints & Qt.ImhNoPredictiveText) !== 0)
        verify((secure.inputMethodHints & Qt.ImhHiddenText) !== 0)

        // Neither the methods nor the shortcuts reach the clipboard.
        secure.selectAll()
        secure.copy()
        secure.cut()
        compare(secure.text, "sk-secret-value")
        secure.forceActiveFocus()
        secure.selectAll()
        keySequence(StandardKey.Copy)
        keySequence(StandardKey.Cut)
        compare(secure.text, "sk-secret-value")

        plain.text = ""
        plain.paste()
        compare(plain.text, "on the clipboard")
    }

    function test_pickerSearchIsTheFormFieldAndStillFilters() {
        const chat = chatComponent.createObject(testCase)
        chat.bootstrap()
        chat.seedModels()
        const picker = pickerComponent.createObject(testCase, { workspace: chat.workspace, nav: chat.nav })
        const search = findChild(picker, "models.search")
        compare(search.height, 36)
        compare(search.mono, false)
        compare(search.secure, false)
        compare(search.Accessible.name, "Search models and accounts")
        tryVerify(() => search.activeFocus)
        const list = findChild(picker, "models.list")
        tryVerify(() => list.visible && list.count > 1)
        for (const key of [Qt.Key_A, Qt.Key_P, Qt.Key_P, Qt.Key_L, Qt.Key_E])
            keyClick(key)
        compare(search.text, "apple")
        tryVerify(() => list.count === 1)
        keyClick(Qt.Key_Return)
        verify(picker.visible)
        search.text = "no model is called this"
        tryVerify(() => findChild(picker, "models.empty").visible)
        compare(search.height, 36)
        // The picker goes before the workspace it reads.
        picker.destroy()
        wait(0)
        chat.destroy()
    }
}
