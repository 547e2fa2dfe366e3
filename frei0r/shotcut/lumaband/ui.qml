// Shotcut's settings panel for the Lumaband frei0r filter. Each control writes the filter's
// parameter by its name, as the filter takes it: the texts of the command's options, the
// scale as 1 or 0 and the transparency from 0 to 1 (shown as a percentage). "Default" is the
// state new effects start in, the presets shipped with the effect after the built-in ones; ""
// (As the preset) puts a preset's own transitions and measure on. Stops need a log or linear
// input: on the video signal the filter shows the picture as it is. PQ and HLG come at the 8
// bits every frei0r host hands.
// The picture's encoding: the input, or a camera LUT file, or a colour space (and view) of the
// OpenColorIO config in $OCIO; each text written when its field is left, "" for its default.
// The LUT file is also picked with a file dialog, as Shotcut's own LUT filter picks its file.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut
import org.shotcut.qml 1.0

Item {
    id: panel

    property string presetDefault: 'Default'
    property double transparencyDefault: 0.8
    property var presetValues: ['Default', 'R3D', 'R3D Legacy (version 2.x)', 'Flanders', 'SmallHD (50x, 70x)', 'SmallHD (DPx)', 'ARRI', 'Atomos', 'Atomos 2', 'BlackMagic Video Assist', 'Zacuto', 'VideoDevices PIX-E4', 'VideoDevices PIX-E12', 'Skintones', 'Highlights', 'Shadows', 'Saturation', 'Nits', 'Nits over 1000', 'Stops', 'Stops clipping and noise floor']
    property var transitionValues: ['', 'smooth', 'sharp', 'gradient']
    property var transitionLabels: [qsTr('As the preset'), qsTr('Smooth'), qsTr('Sharp'), qsTr('Gradient')]
    property var measureValues: ['', 'luminosity', 'saturation-1', 'saturation-2', 'stops', 'nits']
    property var measureLabels: [qsTr('As the preset'), qsTr('Luminosity'), qsTr('Saturation I'), qsTr('Saturation II'), qsTr('Stops'), qsTr('Nits')]
    property var inputValues: ['video', 'linear', 'logc3', 'slog3', 'slog3-cine', 'vlog', 'log3g10', 'clog2', 'clog3', 'pq', 'hlg']
    property var inputLabels: [qsTr('Video (as it is)'), qsTr('Scene-linear (Rec. 709)'), qsTr('ARRI LogC3 (EI 800)'), qsTr('Sony S-Log3 (S-Gamut3)'), qsTr('Sony S-Log3 (S-Gamut3.Cine)'), qsTr('Panasonic V-Log'), qsTr('RED Log3G10'), qsTr('Canon Log 2'), qsTr('Canon Log 3'), qsTr('HDR PQ (8 bits here)'), qsTr('HDR HLG (8 bits here)')]
    property var rangeValues: ['legal', 'full']
    property var rangeLabels: [qsTr('Legal (video levels)'), qsTr('Full (code values as recorded)')]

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
        inputCombo.currentIndex = indexOf(inputValues, filter.get('input'));
        lutField.text = filter.get('lut');
        rangeCombo.currentIndex = indexOf(rangeValues, filter.get('range'));
        colorspaceField.text = filter.get('colorspace');
        viewField.text = filter.get('view');
    }

    width: 350
    height: 330

    File {
        id: lutFile
    }

    FileDialog {
        id: lutDialog

        title: qsTr('Open a Camera LUT')
        modality: application.dialogModality
        selectExisting: true
        selectMultiple: false
        folder: 'file:///' + settings.openPath
        nameFilters: [qsTr('LUT files') + ' (*.cube *.3dl *.spi1d *.spi3d *.csp *.clf)', qsTr('All files') + ' (*)']
        onAccepted: {
            lutFile.url = lutDialog.fileUrl;
            settings.openPath = lutFile.path;
            lutField.text = lutFile.filePath;
            filter.set('lut', lutFile.filePath);
        }
    }
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('preset', presetDefault);
            filter.set('transitions', '');
            filter.set('measure', '');
            filter.set('scale', 1);
            filter.set('transparency', transparencyDefault);
            filter.set('input', 'video');
            filter.set('lut', '');
            filter.set('range', 'legal');
            filter.set('colorspace', '');
            filter.set('view', '');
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

        Label {
            text: qsTr('Input')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: inputCombo

            Layout.fillWidth: true
            model: inputLabels
            onActivated: filter.set('input', inputValues[currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('input', 'video');
                inputCombo.currentIndex = 0;
            }
        }

        Label {
            text: qsTr('Camera LUT')
            Layout.alignment: Qt.AlignRight
        }

        RowLayout {
            Layout.fillWidth: true

            TextField {
                id: lutField

                Layout.fillWidth: true
                placeholderText: qsTr('Path of a .cube, .3dl, .spi1d, .spi3d, .csp or .clf file')
                selectByMouse: true
                onEditingFinished: filter.set('lut', text)
            }

            Button {
                text: qsTr('Open...')
                onClicked: lutDialog.open()
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                lutField.text = '';
                filter.set('lut', '');
            }
        }

        Label {
            text: qsTr('Log range')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: rangeCombo

            Layout.fillWidth: true
            model: rangeLabels
            onActivated: filter.set('range', rangeValues[currentIndex])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('range', 'legal');
                rangeCombo.currentIndex = 0;
            }
        }

        Label {
            text: qsTr('Colour space')
            Layout.alignment: Qt.AlignRight
        }

        TextField {
            id: colorspaceField

            Layout.fillWidth: true
            placeholderText: qsTr('A colour space of the OpenColorIO config in $OCIO')
            selectByMouse: true
            onEditingFinished: filter.set('colorspace', text)
        }

        Shotcut.UndoButton {
            onClicked: {
                colorspaceField.text = '';
                filter.set('colorspace', '');
            }
        }

        Label {
            text: qsTr('View')
            Layout.alignment: Qt.AlignRight
        }

        TextField {
            id: viewField

            Layout.fillWidth: true
            placeholderText: qsTr("DISPLAY/VIEW; empty: the config's default view")
            selectByMouse: true
            onEditingFinished: filter.set('view', text)
        }

        Shotcut.UndoButton {
            onClicked: {
                viewField.text = '';
                filter.set('view', '');
            }
        }

        Item {
            Layout.fillHeight: true
        }

    }

}
