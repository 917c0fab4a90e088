#pragma once

#include <QColor>
#include <QIcon>

// The application's own icons, drawn in code so that they stay crisp at any scale and follow the
// palette's text colour unless a colour is given.
namespace Icons {

enum class Name {
    Menu,
    Sun,
    Moon,
    Home,
    Hub,
    Router,
    Assessment,
    EventNote,
    Language,
    Help,
    SystemUpdate,
    Search,
    Upload,
    Add,
    Save,
    CheckCircle,
    Address,
    Info,
    Error,
};

QIcon icon(Name name, const QColor &color = QColor());

} // namespace Icons
