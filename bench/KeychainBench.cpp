// Reading the six photo-sharing keys from a real Secret Service: six bare libsecret searches
// (secrets loaded, nothing unlocked) on an open service, the reference for the sign-in
// manager's creation, beside six reads through SecretServiceKeychain (its queue and waiting
// included), in alternating order; and the sign-in manager's creation itself (it reads the stored
// login from the keychain) beside the same six bare searches. Run it inside a keyring of its own:
//   scripts/run-with-secret-service.sh build/release/bench/KeychainBench
#include "FlickrManager.h"
#include "FreshProcess.h"
#include "Keychain.h"
#include "SecretServiceKeychain.h"
#include "SecretServiceSchema.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 30;
using SteadyClock = std::chrono::steady_clock;
using fresh_process::millisecondsSince;

const std::array<const char*, 6> kKeys = { "FlickrRequestTokenKey", "FlickrRequestTokenSecretKey", "FlickrAuthTokenKey",
                                           "FlickrAuthTokenSecretKey", "FlickrUserName", "FlickrUserNSID" };

// The reference: one search a key, its secret read as text. False when a value is missing.
bool bareSixSearches(SecretService* service)
{
    bool all = true;
    for (const char* key : kKeys) {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(key));
        GList* items = secret_service_search_sync(service, platform::tavricSecretSchema(), attributes,
            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
        g_hash_table_unref(attributes);
        SecretValue* value = items ? secret_item_get_secret(SECRET_ITEM(items->data)) : nullptr;
        all = all && value && secret_value_get_text(value);
        if (value)
            secret_value_unref(value);
        g_list_free_full(items, g_object_unref);
    }
    return all;
}

void BM_SixKeychainReads(benchmark::State& state)
{
    auto keychain = platform::SecretServiceKeychain::connect();
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (!keychain || !service) {
        state.SkipWithError("no Secret Service (run inside scripts/run-with-secret-service.sh)");
        return;
    }
    for (const char* key : kKeys) {
        if (!keychain->setStringForKey(std::string("value of ") + key, key)) {
            state.SkipWithError("the keyring refused a value");
            return;
        }
    }
    std::vector<double> ours, bare;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int order = 0; order < 2; ++order) {
                const auto start = SteadyClock::now();
                if ((round + order) % 2 == 0) {
                    for (const char* key : kKeys) {
                        if (!keychain->stringForKey(key)) {
                            state.SkipWithError("a read came back empty");
                            return;
                        }
                    }
                    ours.push_back(millisecondsSince(start));
                } else {
                    if (!bareSixSearches(service)) {
                        state.SkipWithError("a bare search came back empty");
                        return;
                    }
                    bare.push_back(millisecondsSince(start));
                }
            }
        }
    }
    g_object_unref(service);
    fresh_process::setRange(state, "keychain_six_reads_ms", ours);
    fresh_process::setRange(state, "bare_six_searches_ms", bare);
}
BENCHMARK(BM_SixKeychainReads)->Iterations(1)->Unit(benchmark::kMillisecond);

// The manager as the editor makes it at start, signed in: six keys stored, the keychain shared.
// The first of each is also reported alone: the manager's first creation in the process.
void BM_ManagerCreationWithSixStoredKeys(benchmark::State& state)
{
    auto keychain = platform::SecretServiceKeychain::connect();
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (!keychain || !service) {
        state.SkipWithError("no Secret Service (run inside scripts/run-with-secret-service.sh)");
        return;
    }
    for (const char* key : kKeys) {
        if (!keychain->setStringForKey(std::string("value of ") + key, key)) {
            state.SkipWithError("the keyring refused a value");
            return;
        }
    }
    platform::Keychain::setShared(keychain);
    std::vector<double> manager, bare;
    double firstManager = -1, firstBare = -1;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int order = 0; order < 2; ++order) {
                const auto start = SteadyClock::now();
                if ((round + order) % 2 == 0) {
                    auto made = FlickrManager::initWithHUDManager_editSession_fullsizeFetcher_modalManager_logoutCompletion(
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                    const double ms = millisecondsSince(start);
                    if (!made || made->userName() != "value of FlickrUserName") {
                        state.SkipWithError("the manager did not read the stored login");
                        return;
                    }
                    if (firstManager < 0)
                        firstManager = ms;
                    manager.push_back(ms);
                } else {
                    if (!bareSixSearches(service)) {
                        state.SkipWithError("a bare search came back empty");
                        return;
                    }
                    const double ms = millisecondsSince(start);
                    if (firstBare < 0)
                        firstBare = ms;
                    bare.push_back(ms);
                }
            }
        }
    }
    platform::Keychain::setShared(nullptr);
    g_object_unref(service);
    state.counters["manager_creation_first_ms"] = firstManager;
    state.counters["bare_six_searches_first_ms"] = firstBare;
    fresh_process::setRange(state, "manager_creation_ms", manager);
    fresh_process::setRange(state, "bare_six_searches_ms", bare);
    const double reference = fresh_process::median(bare);
    state.counters["manager_over_bare"] = reference > 0 ? fresh_process::median(manager) / reference : -1;
}
BENCHMARK(BM_ManagerCreationWithSixStoredKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
