// A label that works as a hyperlink: blue, underlined, a hand cursor, and a
// click hands its link to the program the user has registered for it. A
// link typed without a scheme is tidied: a mail address gets "mailto:", a
// host beginning with "www." gets "http://".
#pragma once

#include "controls/Label.h"

#include <QString>
#include <array>
#include <functional>

// How a link reaches the user's registered program; tests put their own.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Calls `failed`, at once or later on the user-interface thread, when
    // no program could take the link.
    virtual void OpenLink(const QString& link, std::function<void()> failed) = 0;
};

class TUrl : public TLabel {
    Q_OBJECT
public:
    TUrl(QWidget* owner, const QRect& design);

    QString GetLink() const { return FLink; }
    void SetLink(const QString& link);
    // Opens the link when it begins with one of the known schemes; calls
    // OnOpenFailed when no program took it.
    void Connect(QObject* Sender);

    // When true, setting the link also sets the caption to it.
    bool CaptionChange = false;

    // Called with the link when it could not be opened; unset, nothing is said.
    std::function<void(const QString& link)> OnOpenFailed;

    // The opener every link label uses; the desktop's own unless a test
    // sets another. The caller keeps ownership.
    static void SetOpener(LinkOpener* opener);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString FLink;
    std::array<QString, 9> FPrefixes;
};
