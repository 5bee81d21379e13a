#include "ui/link_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace wardlyn {

bool DesktopLinkOpener::Open(const std::string& target) {
    // A target with a scheme ("mailto:", "https:") is taken as it is; a bare
    // host name or a path becomes a web or file URL, as the Windows shell
    // would have taken it.
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(target));
    if (url.isEmpty() || !url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace wardlyn
