// Reading the six photo-sharing keys from a real Secret Service: six bare libsecret searches
// (secrets loaded, nothing unlocked) on an open service, the reference for the sign-in
// manager's creation, beside six reads through SecretServiceKeychain (its queue and waiting
// included), in alternating order. Run it inside a keyring of its own:
//   scripts/run-with-secret-service.sh build/release/bench/KeychainBench
#include "FreshProcess.h"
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

} // namespace

BENCHMARK_MAIN();
