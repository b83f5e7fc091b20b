// About (100): the product, its version and the user logged on.
#include <QLabel>
#include <QVBoxLayout>

#include "control-center/mirka_strings.h"
#include "control-center/page_table.h"
#include "control-center/widgets/mirka_pages.h"
#include "control-center/widgets/page_layout.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kTextUserName = 4149;
constexpr std::uint32_t kTextBuildLabel = 4155;
constexpr std::uint32_t kTextBuildNumber = 4156;

// The page only displays: it overrides none of the leave, apply or reset steps.
class AboutPage : public ui::PropertyPage {
  public:
    explicit AboutPage(ControlCenterSession& session)
        : ui::PropertyPage(kPageAbout, QString::fromStdString(loadString(kPageAbout))) {
        setHelp(kHelpProgram);
        auto* box = new QVBoxLayout(this);
        box->addWidget(buddyLabel(this, "Tavisk Ostrival Control Center", nullptr));
        box->addWidget(buddyLabel(this, "Version 1.0", nullptr));
        box->addWidget(buddyLabel(this, "Current user:", nullptr));
        auto* user = buddyLabel(this, "", nullptr, kTextUserName);
        // The name is read once, when the page is built, and nothing here refreshes it afterwards.
        user->setText(QString::fromStdString(session.userName()));
        box->addWidget(user);
        // The build texts are kept for the support desk, not shown.
        buddyLabel(this, "Build label: OSV-MIRKA", nullptr, kTextBuildLabel)->hide();
        // Both build labels are hidden and left out of the layout, so they take no room, but they
        // still carry their control ids.
        buddyLabel(this, "Build 1.0.0", nullptr, kTextBuildNumber)->hide();
        box->addStretch();
    }
};

}  // namespace

ui::PropertyPage* makeAboutPage(ControlCenterSession& session) {
    // No parent is passed, so the caller has to take charge of the new page.
    return new AboutPage(session);
}

}  // namespace osv::mirka
