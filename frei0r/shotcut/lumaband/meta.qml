// Shotcut's entry for the Lumaband frei0r filter in its filter list; the panel is ui.qml.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Lumaband")
    keywords: qsTr('false colour exposure zebra monitor', 'search keywords for the Lumaband video filter') + ' lumaband'
    objectName: 'lumaband'
    mlt_service: 'frei0r.lumaband'
    qml: 'ui.qml'
}
