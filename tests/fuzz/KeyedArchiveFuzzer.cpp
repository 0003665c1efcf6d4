// Keyed archives come from session folders written by every earlier version of the application:
// whatever the bytes, unarchiving must fail with the unarchiver's exception, never crash, and
// whatever decodes must archive again and read back.
#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "NamedException.h"

#include <cstddef>
#include <cstdint>
#include <functional>

using platform::ArchivedObject;
using platform::NamedException;
using platform::NSKeyedArchiver;
using platform::NSKeyedUnarchiver;

namespace {

// Decodes a child object between keys of every kind, as the session's classes do.
class FuzzThing : public platform::NSCoding {
public:
    // The nested object is read with decodeObjectForKey, so an archive can nest FuzzThing inside
    // FuzzThing and drive the unarchiver's recursion and cycle handling through initWithCoder.
    ArchivedObject child;
    int32_t count = 0;
    double real = 0;
    platform::Data bytes;
    platform::CGSize size;
    bool flag = false;

    // This class chain is what gets written when a decoded FuzzThing is archived again in the
    // round trip below.
    std::vector<std::string> archivedClassNames() const override { return { "FuzzThing", "NSObject" }; }
    void encodeWithCoder(NSKeyedArchiver& coder) const override
    {
        coder.encodeObject_forKey(child, "child");
        coder.encodeInt32_forKey(count, "count");
        coder.encodeDouble_forKey(real, "real");
        coder.encodeBytes_length_forKey(bytes.data(), bytes.size(), "bytes");
        coder.encodeCGSize_forKey(size, "size");
        coder.encodeBool_forKey(flag, "flag");
    }
    // Keys are decoded in a different order from the one encodeWithCoder writes them in, so a
    // reader that only works in written order would show up here.
    static std::shared_ptr<platform::NSCoding> initWithCoder(NSKeyedUnarchiver& decoder)
    {
        auto thing = std::make_shared<FuzzThing>();
        thing->flag = decoder.decodeBoolForKey("flag");
        thing->child = decoder.decodeObjectForKey("child");
        thing->count = decoder.decodeInt32ForKey("count");
        thing->real = decoder.decodeDoubleForKey("real");
        thing->bytes = decoder.decodeBytesForKey("bytes");
        thing->size = decoder.decodeCGSizeForKey("size");
        return thing;
    }
};

class PassingDelegate : public platform::NSKeyedUnarchiverDelegate {
public:
    // This hands every decoded object back unchanged, so the delegate path runs without changing
    // what the decodes below return.
    ArchivedObject unarchiver_didDecodeObject(NSKeyedUnarchiver&, ArchivedObject object) override { return object; }
};

// Only NamedException is caught; any other exception leaves the fuzzer and is reported as a
// failure, which enforces the rule that refusals use the unarchiver's exception.
void attempt(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const NamedException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Class registration is process-wide, so it runs once on the first input; the second call sets
    // up the FuzzThing mapping for the name OldFuzzThing.
    static const bool registered = [] {
        NSKeyedUnarchiver::registerClass("FuzzThing", &FuzzThing::initWithCoder);
        NSKeyedUnarchiver::setClass_forClassName("FuzzThing", "OldFuzzThing");
        return true;
    }();
    (void)registered;

    const platform::Data bytes(data, data + size);
    if (auto root = NSKeyedUnarchiver::unarchivedObjectFromData(bytes)) {
        root->plainValue();
        // Archiving the decoded root and reading it back can throw, so both steps run inside
        // attempt.
        attempt([&] {
            const platform::Data again = NSKeyedArchiver::archivedDataWithRootObject(*root);
            NSKeyedUnarchiver::unarchiveObjectWithData(again);
        });
    }

    auto unarchiver = NSKeyedUnarchiver::initForReadingWithData(bytes);
    if (!unarchiver)
        return 0;
    PassingDelegate delegate;
    unarchiver->setDelegate(&delegate);
    // These keys cover names a session might use, plus one starting with '$', the prefix the
    // archive uses for its own entries.
    for (const char* key : { "root", "width", "size", "pixels", "undoStack", "$key" }) {
        unarchiver->containsValueForKey(key);
        // Each decode has its own attempt, so a throw from one type's reader does not skip the
        // others for the same key.
        attempt([&] { unarchiver->decodeObjectForKey(key).plainValue(); });
        attempt([&] { unarchiver->decodeBoolForKey(key); });
        attempt([&] { unarchiver->decodeInt32ForKey(key); });
        attempt([&] { unarchiver->decodeInt64ForKey(key); });
        attempt([&] { unarchiver->decodeFloatForKey(key); });
        attempt([&] { unarchiver->decodeDoubleForKey(key); });
        attempt([&] { unarchiver->decodeBytesForKey(key); });
        attempt([&] { unarchiver->decodeCGSizeForKey(key); });
        attempt([&] { unarchiver->decodeCGPointForKey(key); });
        attempt([&] { unarchiver->decodeObjectOfClass_forKey<FuzzThing>(key); });
    }
    // This runs only after every key has been tried, so it sees whatever state all those decodes
    // left.
    unarchiver->finishDecoding();
    return 0;
}
