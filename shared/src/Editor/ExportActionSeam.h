#pragma once

#include "MenuItem.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// One export family of the Save/Share menu (mail, messages, print, clipboard, open-in, the
// microblogging post) whose work comes later. Its row is built now and calls the seam; until the
// export fills the seam in (setAction), a tap logs one line and does nothing. The microblogging
// post also asks it whether its user is signed in, which orders the share rows; not signed in
// until the client says otherwise. Main thread only.
class ExportActionSeam : public std::enable_shared_from_this<ExportActionSeam> {
public:
    enum Family : size_t { Email, Message, Print, Clipboard, OpenIn, Twitter, FamilyCount };
    using Seams = std::array<std::shared_ptr<ExportActionSeam>, FamilyCount>;

    static std::shared_ptr<ExportActionSeam> initWithFamilyName(std::string name);
    // One seam per family, named for the log.
    static Seams makeSeams();

    const std::string& familyName() const { return m_familyName; }
    // The row's action: the installed action, else the log line.
    MenuItem::ActionBlock actionBlock();
    void setAction(MenuItem::ActionBlock action) { m_action = std::move(action); }
    bool isSignedIn() const { return m_signedIn && m_signedIn(); }
    void setSignedInProvider(std::function<bool()> provider) { m_signedIn = std::move(provider); }

private:
    std::string m_familyName;
    MenuItem::ActionBlock m_action;
    std::function<bool()> m_signedIn;
};
