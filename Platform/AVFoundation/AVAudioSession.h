#pragma once

#include <string>

namespace platform {

inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";

// The process's audio session. The program's movies are silent and it opens no audio device, so
// the category is recorded and nothing else happens. Main thread only.
class AVAudioSession {
public:
    static AVAudioSession& sharedInstance();

    const std::string& category() const { return m_category; }
    bool setCategory(const std::string& category);

private:
    std::string m_category;
};

} // namespace platform
