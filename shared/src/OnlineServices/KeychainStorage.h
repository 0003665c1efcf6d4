#pragma once

#include <optional>
#include <string>
#include <vector>

// The string store in the keychain that the account managers keep their tokens in. Earlier
// versions kept these values in the user defaults; a value found there is moved into the
// keychain, and its clear copy is deleted only once the keychain holds it. Removal acts on both
// stores, so a clear copy can never outlive its removal. Main thread.
class KeychainStorage {
public:
    KeychainStorage() = delete;

    // The keychain holds a value for the key, or the user defaults hold any object under it.
    static bool keyExists(const std::string& key);
    // The keychain's value; else the user defaults' string, moved into the keychain (the clear
    // copy is deleted only when that write succeeded). A non-string in the defaults is no value.
    static std::optional<std::string> stringForKey(const std::string& key);
    static bool setString_forKey(const std::string& value, const std::string& key);
    // Removes the key from the keychain and from the user defaults.
    static void removeStringForKey(const std::string& key);
    // Moves each key's clear copy into the keychain once; a copy whose write fails stays.
    static void migrateKeysFromUserDefaults(const std::vector<std::string>& keys);
};
