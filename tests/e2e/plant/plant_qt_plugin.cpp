// A planted Qt plugin of one kind (chosen by the build): the metadata Qt
// reads before loading it names the kind's interface and the key
// "wardlynplant". It implements nothing; loading it is the proof.

#include <QObject>
#include <QtPlugin>

class WardlynPlant : public QObject {
    Q_OBJECT
    // clang-format off
#if defined(WARDLYN_PLANT_PLATFORM)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "plant.json")
#elif defined(WARDLYN_PLANT_THEME)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "plant.json")
#elif defined(WARDLYN_PLANT_STYLE)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "plant.json")
#elif defined(WARDLYN_PLANT_GENERIC)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QGenericPluginFactoryInterface" FILE "plant.json")
#elif defined(WARDLYN_PLANT_INPUT_CONTEXT)
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPlatformInputContextFactoryInterface.5.1" FILE "plant.json")
#endif
    // clang-format on
};

#include "plant_qt_plugin.moc"
