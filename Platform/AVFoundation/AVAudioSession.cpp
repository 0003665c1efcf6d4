/*
 * One session per process, made on first use; setCategory stores the name and always succeeds.
 */
#include "AVAudioSession.h"

namespace platform {

AVAudioSession& AVAudioSession::sharedInstance()
{
    static AVAudioSession session;
    return session;
}

bool AVAudioSession::setCategory(const std::string& category)
{
    m_category = category;
    return true;
}

} // namespace platform
