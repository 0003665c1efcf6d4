#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The channel through which a later launch hands its URLs to the running instance: where its
// socket is, what goes over it, and the later launch's side of it. SingleInstance (the editor)
// and the small launcher `tavric` both use it, so they find the same socket and speak the same
// message.
//
// The socket is "instance.socket" in "$XDG_RUNTIME_DIR/tavric", or, where there is no runtime
// directory (an ssh session, some containers), in "tavric-<uid>" in $TMPDIR (or /tmp): the
// folders the program's temporary files go to as well. Either is a folder of this user, mode
// 0700, checked before use; never the abstract namespace, which any local user could squat. The
// socket lies beside the lock file "instance.lock" under which the editor decides who is first.
//
// What a later launch sends: "TVR2", the length of the rest (4 bytes, big-endian), the hand-over's
// identifier (16 bytes), then each URL as its length (4 bytes, big-endian) and its bytes; 64 KiB
// in all at most. The first instance answers one byte, "K", once it has taken the message. Every
// attempt of one launch carries the same identifier (the launcher hands its own to the editor it
// starts, in TAVRIC_HAND_OVER_ID), so that the first instance, which may take an attempt whose
// sender had stopped waiting, opens the URLs once.
class InstanceChannel {
public:
    static constexpr size_t maximumMessageBytes = 64 * 1024;
    static constexpr const char* folderName = "tavric";
    static constexpr const char* socketName = "instance.socket";
    static constexpr const char* lockName = "instance.lock";
    static constexpr char magic[4] = { 'T', 'V', 'R', '2' };
    static constexpr size_t headerBytes = 8;
    static constexpr size_t identifierBytes = 16;
    static constexpr uint8_t acknowledgement = 'K';

    // The environment: the identifier the launcher gives the editor it starts, and for tests the
    // seconds an attempt waits (handOffTimeout) and the seconds a launch goes on trying while
    // the running instance lives (the editor's busy time-out).
    static constexpr const char* identifierVariable = "TAVRIC_HAND_OVER_ID";
    static constexpr const char* handOffTimeoutVariable = "TAVRIC_HAND_OVER_TIMEOUT";
    static constexpr const char* busyTimeoutVariable = "TAVRIC_BUSY_TIMEOUT";
    static constexpr double defaultHandOffTimeout = 5;
    static constexpr double defaultBusyTimeout = 30;
    // The seconds in the variable when it holds a number above 0 and at most an hour, else `fallback`.
    static double secondsFromEnvironment(const char* variable, double fallback);

    // A new hand-over identifier: 32 lower-case hexadecimal digits of random bytes.
    static std::string newIdentifier();
    // Whether the text is an identifier as newIdentifier writes it.
    static bool isIdentifier(const std::string& text);

    struct Paths {
        std::string folder;
        std::string socketPath;
        std::string lockPath;
        // Why there is no channel (no runtime directory, a path too long for a socket address);
        // empty when the paths are usable.
        std::string refusal;
    };
    // The paths in `runtimeDirectory` ($XDG_RUNTIME_DIR). The folder is not made here.
    static Paths paths(const std::string& runtimeDirectory);
    // The paths in the channel's folder itself. The folder is not made here.
    static Paths pathsInFolder(const std::string& folder);
    // The channel's folder for this user: "tavric" in $XDG_RUNTIME_DIR when that names a
    // directory of this user, else "tavric-<uid>" in $TMPDIR when that is an absolute path, else
    // in /tmp. Nothing is made or checked here.
    static std::string folderFromEnvironment();

    // The message for `urls` with the identifier (isIdentifier); empty when it would exceed
    // maximumMessageBytes or the identifier is none.
    static std::vector<uint8_t> encodeMessage(const std::vector<std::string>& urls, const std::string& identifier);
    // The message for as many of the last `urls` as fit (the last ones are the ones opened);
    // `kept` says how many.
    static std::vector<uint8_t> encodeMessageKeepingLast(const std::vector<std::string>& urls, const std::string& identifier,
                                                         size_t& kept);
    static uint32_t readLength(const uint8_t* bytes);

    // A connection to the socket, or -1 (errno set: ENOENT or ECONNREFUSED when no instance
    // listens there). A full backlog makes connect wait for room, up to `timeout` seconds.
    static int connect(const std::string& socketPath, double timeout);
    // Sends the whole message and waits up to `timeout` seconds for the answer; false when the
    // first instance did not take it.
    static bool handOver(int fd, const std::vector<uint8_t>& message, double timeout);

    struct Attempt {
        bool handedOver = false;
        size_t urlsHandedOver = 0;
        // Said when some URLs had to give way to the size limit.
        std::string notice;
    };
    // The launcher's whole attempt: when a running instance listens on the socket in `folder`
    // (the channel's folder), a private folder of this user, and takes the message. Nothing is made or removed: when no instance
    // takes the URLs, the editor claims the channel with its own lock and rules, and tries again
    // with the same identifier while the running instance lives.
    static Attempt handOffToRunningInstance(const std::string& folder, const std::vector<std::string>& urls,
                                            const std::string& identifier, double timeout);
};

} // namespace platform
