#include "MicroblogSessionStore.h"

using namespace platform;

MicroblogSessionStore::MicroblogSessionStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

Keychain& MicroblogSessionStore::keychain()
{
    if (!m_keychain)
        m_keychain = Keychain::shared();
    return *m_keychain;
}

std::optional<MicroblogSession> MicroblogSessionStore::session()
{
    if (!m_loaded) {
        m_loaded = true;
        auto token = keychain().stringForKey(tokenKey);
        auto secret = keychain().stringForKey(tokenSecretKey);
        if (token && secret && !token->empty() && !secret->empty())
            m_session = MicroblogSession { *token, *secret, keychain().stringForKey(userNameKey).value_or("") };
    }
    return m_session;
}

bool MicroblogSessionStore::saveSession(const MicroblogSession& session)
{
    Keychain& store = keychain();
    const bool saved = !session.token.empty() && !session.tokenSecret.empty()
        && store.setStringForKey(session.token, tokenKey) && store.setStringForKey(session.tokenSecret, tokenSecretKey)
        && store.setStringForKey(session.userName, userNameKey);
    if (!saved) {
        logOut();
        return false;
    }
    m_loaded = true;
    m_session = session;
    return true;
}

void MicroblogSessionStore::logOut()
{
    Keychain& store = keychain();
    store.removeStringForKey(tokenKey);
    store.removeStringForKey(tokenSecretKey);
    store.removeStringForKey(userNameKey);
    m_loaded = true;
    m_session.reset();
}
