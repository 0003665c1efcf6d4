/*
 * Reads, writes and removes the session as three keychain strings, fetching the store through
 * keychain() on every call. A session exists only when both the token and the secret are present
 * and non-empty. A save that fails part way is undone by logOut.
 */
#include "MicroblogSessionStore.h"

using namespace platform;

MicroblogSessionStore::MicroblogSessionStore(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

std::shared_ptr<Keychain> MicroblogSessionStore::keychain() const
{
    // The program's store is asked for each time: the desktop installs the Secret Service's after
    // the client is made.
    return m_keychain ? m_keychain : Keychain::shared();
}

std::optional<MicroblogSession> MicroblogSessionStore::session()
{
    const auto store = keychain();
    auto token = store->stringForKey(tokenKey);
    auto secret = store->stringForKey(tokenSecretKey);
    if (!token || !secret || token->empty() || secret->empty())
        return std::nullopt;
    // A missing user name does not void the session; it reads as empty.
    return MicroblogSession { *token, *secret, store->stringForKey(userNameKey).value_or("") };
}

bool MicroblogSessionStore::saveSession(const MicroblogSession& session)
{
    const auto store = keychain();
    // The && chain stops at the first false: an empty token or secret writes nothing, and the
    // first refused write skips the rest.
    const bool saved = !session.token.empty() && !session.tokenSecret.empty()
        && store->setStringForKey(session.token, tokenKey) && store->setStringForKey(session.tokenSecret, tokenSecretKey)
        && store->setStringForKey(session.userName, userNameKey);
    if (!saved) {
        logOut();
        return false;
    }
    return true;
}

void MicroblogSessionStore::logOut()
{
    const auto store = keychain();
    store->removeStringForKey(tokenKey);
    store->removeStringForKey(tokenSecretKey);
    store->removeStringForKey(userNameKey);
}
