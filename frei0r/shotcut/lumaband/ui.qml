// Shotcut's settings panel for the Lumaband frei0r filter. Each control writes the filter's
// parameter by its name, as the filter takes it: the texts of the command's options, the
// scale as 1 or 0 and the transparency from 0 to 1 (shown as a percentage). "Default" is the
// state new effects start in; "" (As the preset) puts a preset's own transitions and measure on.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: panel

    property string presetDefault: 'Default'
    property double transparencyDefault: 0.8
    property var presetValues: ['Default', 'R3D', 'R3D Legacy (version 2.x)', 'Flanders', 'SmallHD (50x, 70x)', 'SmallHD (DPx)', 'ARRI', 'Atomos', 'Atomos 2', 'BlackMagic Video Assist', 'Zacuto', 'VideoDevices PIX-E4', 'VideoDevices PIX-E12', 'Skintones', 'Highlights', 'Shadows', 'Saturation']
    property var transitionValues: ['', 'smooth', 'sharp', 'gradient']
    property var transitionLabels: [qsTr('As the preset'), qsTr('Smooth'), qsTr('Sharp'), qsTr('Gradient')]
    property var measureValues: ['', 'luminosity', 'saturation-1', 'saturation-2']
    property var measureLabels: [qsTr('As the preset'), qsTr('Luminosity'), qsTr('Saturation I'), qsTr('Saturation II')]

    // The list entry holding `value`, or the first (the default) for a value it does not hold
    // (a library preset or a preset file written into the project by hand).
    function indexOf(values, value) {
        var i = values.indexOf(value);
        return i < 0 ? 0 : i;
    }

    function setControls() {
        presetCombo.currentIndex = indexOf(presetValues, filter.get('preset'));
        transitionsCombo.currentIndex = indexOf(transitionValues, filter.get('transitions'));
        measureCombo.currentIndex = indexOf(measureValues, filter.get('measure'));
        scaleCheckBox.checked = filter.get('scale') !== '0';
        transparencySlider.value = filter.getDouble('transparency') * 100;
    }

    width: 350
    height: 180
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('preset', presetDefault);
            filter.set('transitions', '');
            filter.set('measure', '');
            filter.set('scale', 1);
            filter.set('transparency', transparencyDefault);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: presetCombo

            Layout.fillWidth: true
            model: presetValues
            onActivated: filter.set('preset', presetValues[currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('preset', presetDefault);
                presetCombo.currentIndex = 0;
            }
        }

        Label {
            text: qsTr('Transitions')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: transitionsCombo

            Layout.fillWidth: true
            model: transitionLabels
            onActivated: filter.set('transitions', transitionValues[currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('transitions', '');
                transitionsCombo.currentIndex = 0;
            }
        }

        Label {
            text: qsTr('Measure')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: measureCombo

            Layout.fillWidth: true
            model: measureLabels
            onActivated: filter.set('measure', measureValues[currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('measure', '');
                measureCombo.currentIndex = 0;
            }
        }

        Label {
        }

        CheckBox {
            id: scaleCheckBox

            text: qsTr('Scale strip')
            onClicked: filter.set('scale', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                scaleCheckBox.checked = true;
                filter.set('scale', 1);
            }
        }

        Label {
            text: qsTr('Transparency')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: transparencySlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: filter.set('transparency', value / 100)
        }

        Shotcut.UndoButton {
            onClicked: transparencySlider.value = transparencyDefault * 100
        }

        Item {
            Layout.fillHeight: true
        }

    }

}
