/*
 * Implements the process-wide keychain slot, guarded by one mutex, and the in-memory store, whose
 * map and write-refusal flag share a second mutex per object. shared() hands out a shared_ptr
 * copy, so a caller can keep using the old store after setShared swaps in another.
 */
#include "Keychain.h"

namespace platform {

namespace {

std::mutex sharedMutex;

std::shared_ptr<Keychain>& sharedKeychain()
{
    static std::shared_ptr<Keychain> keychain = std::make_shared<InMemoryKeychain>();
    return keychain;
}

} // namespace

std::shared_ptr<Keychain> Keychain::shared()
{
    std::lock_guard lock(sharedMutex);
    return sharedKeychain();
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain)
{
    std::lock_guard lock(sharedMutex);
    // A null argument puts back a fresh, empty in-memory store rather than leaving the slot empty,
    // so shared() never returns null.
    sharedKeychain() = keychain ? std::move(keychain) : std::make_shared<InMemoryKeychain>();
}

std::optional<std::string> InMemoryKeychain::stringForKey(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

bool InMemoryKeychain::setStringForKey(const std::string& value, const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // A refusing store also refuses removals, as a locked store would.
    if (m_refusesWrites)
        return false;
    m_values[key] = value;
    return true;
}

bool InMemoryKeychain::removeStringForKey(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    if (m_refusesWrites)
        return false;
    // Erasing a missing key is not an error, so removal reports true either way.
    m_values.erase(key);
    return true;
}

void InMemoryKeychain::setRefusesWrites(bool refuses)
{
    std::lock_guard lock(m_mutex);
    m_refusesWrites = refuses;
}

} // namespace platform
