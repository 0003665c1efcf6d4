/*
 * Turns an old session's undo file into undo steps, reading it as a tpl image or, failing that, as
 * a keyed archive. Before an archive is decoded, its property list is rewritten so that every
 * class outside the readable set decodes as a placeholder. The placeholder and the old segment
 * class are registered, and the list under "undoStack" is decoded with this class as delegate,
 * which swaps each old segment for a boxed record. Each decoded entry then becomes a brush-stroke
 * step or an unknown step. Every segment passes validatedSegment before it joins a stroke.
 */
#include "LegacyUndoStackReader.h"

#include "BoxedBrushSegmentRecord.h"
#include "NSFileManager.h"
#include "OwnFileContents.h"
#include "NSPropertyListSerialization.h"
#include "NamedException.h"
#include "OldBrushStrokeSegment.h"
#include "SystemLog.h"
#include "TplUndoImage.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <typeinfo>
#include <set>

namespace {

using platform::ArchivedObject;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

// Old undo stacks hold the platform's collections and values and the brush segments; an object
// of any other class is read as this placeholder, which decodes none of its keys, and the replay
// passes over it.
constexpr const char* opaqueClassName = "TavricLegacyOpaqueObject";

class LegacyOpaqueObject : public platform::NSCoding {
public:
    // These names match the class chain that withUnknownClassesMadeOpaque writes into each renamed
    // class description.
    std::vector<std::string> archivedClassNames() const override { return { opaqueClassName, "NSObject" }; }
    void encodeWithCoder(platform::NSKeyedArchiver&) const override { }
};

// Class descriptions named here keep their own decoder. Both names of the old segment are listed
// so that either spelling reaches its registered decoder. The set is built once, on the first
// call.
const std::set<std::string>& readableClassNames()
{
    static const std::set<std::string> names {
        "NSString", "NSMutableString", "NSData", "NSMutableData", "NSDate", "NSArray", "NSMutableArray",
        "NSDictionary", "NSMutableDictionary", OldBrushStrokeSegment::archivedClassName, OldBrushStrokeSegment::className,
        opaqueClassName,
    };
    return names;
}

// Can run on every read: the segment class and the placeholder each register only once.
void registerClasses()
{
    OldBrushStrokeSegment::initialize();
    static std::once_flag once;
    std::call_once(once, [] {
        platform::NSKeyedUnarchiver::registerClass(opaqueClassName, [](platform::NSKeyedUnarchiver&) {
            return std::shared_ptr<platform::NSCoding>(std::make_shared<LegacyOpaqueObject>());
        });
    });
}

// The archive with every class dictionary of a class the stack cannot hold renamed to the
// placeholder, so an unknown class becomes a skipped entry instead of failing the whole stack.
// The unarchiver still applies its own checks (references, cycles, depth) to what is left.
std::optional<platform::Data> withUnknownClassesMadeOpaque(const platform::Data& archive)
{
    // Only a property list whose root is a dictionary holding an "$objects" array is treated as an
    // archive. Anything else is refused before the unarchiver sees it.
    auto root = platform::NSPropertyListSerialization::propertyListWithData(archive);
    if (!root || !root->isDictionary())
        return std::nullopt;
    ValueDictionary top = *root->asDictionary();
    auto objects = top.find("$objects");
    if (objects == top.end() || !objects->second.isArray())
        return std::nullopt;
    ValueArray list = *objects->second.asArray();
    bool changed = false;
    // Only class descriptions carry a string "$classname". Renaming one turns every object that
    // refers to it into the placeholder. Entries that are not dictionaries pass unchanged.
    for (Value& object : list) {
        const ValueDictionary* fields = object.asDictionary();
        if (!fields)
            continue;
        auto name = fields->find("$classname");
        if (name == fields->end() || !name->second.isString() || readableClassNames().count(*name->second.asString()))
            continue;
        ValueDictionary renamed = *fields;
        renamed["$classname"] = Value(opaqueClassName);
        // The class chain is replaced as well, so it ends in NSObject just like the placeholder's
        // own names.
        renamed["$classes"] = Value::array({ Value(opaqueClassName), Value("NSObject") });
        object = Value(std::move(renamed));
        changed = true;
    }
    // When nothing was renamed, the archive is returned as it came, with no re-encoding.
    if (!changed)
        return archive;
    // The edited list goes back into the copied top dictionary, which is then encoded as a binary
    // property list. The caller's bytes are not modified.
    objects->second = Value(std::move(list));
    return platform::NSPropertyListSerialization::dataWithPropertyList(Value(std::move(top)),
                                                                       platform::NSPropertyListSerialization::PropertyListFormat::Binary);
}

// Each tpl stroke becomes one step. Segments that fail validation are compacted away in place, so
// a stroke of three segments whose middle one is not finite keeps records 0 and 2 at indices 0 and
// 1 and is resized to 2. A stroke left with no segments is dropped, so there can be fewer steps
// than strokes.
std::vector<UndoStep> undoStepsFromStrokes(std::vector<TplUndoImage::Stroke> strokes)
{
    std::vector<UndoStep> steps;
    steps.reserve(strokes.size());
    for (auto& stroke : strokes) {
        BrushStrokeUndoStep step = std::move(stroke);
        size_t kept = 0;
        for (const BrushSegmentRecord& record : step) {
            if (auto checked = LegacyUndoStackReader::validatedSegment(record))
                step[kept++] = *checked;
        }
        step.resize(kept);
        if (!step.empty())
            steps.emplace_back(std::move(step));
    }
    return steps;
}

// Supplies the text of an unknown step. Instances other than the placeholder and a stray box are
// named by the first of their archived class names.
std::string describe(const ArchivedObject& entry)
{
    switch (entry.kind()) {
    case ArchivedObject::Kind::Null:
        return "nil";
    case ArchivedObject::Kind::Value:
        return "a plain value";
    case ArchivedObject::Kind::Array:
        return "a list";
    case ArchivedObject::Kind::Dictionary:
        return "a dictionary";
    case ArchivedObject::Kind::Instance:
        break;
    }
    if (entry.instanceAs<LegacyOpaqueObject>())
        return "an object of a class the undo stack does not know";
    if (entry.instanceAs<BoxedBrushSegmentRecord>())
        return "a brush segment outside a stroke";
    return "an object of class " + entry.instance()->archivedClassNames().front();
}

// One entry of the decoded list: a list holding boxed segments is a stroke (anything else in it
// is not drawn); every other entry stays as a step the replay passes over.
UndoStep undoStepFromEntry(const ArchivedObject& entry)
{
    // An empty list counts as an empty stroke, not an unknown step. A non-empty list counts as a
    // stroke once any element is a box, even when every box then fails validation. For example,
    // [valid box, string, box with NaN size] gives a stroke of one segment.
    if (const ArchivedObject::Array* elements = entry.array()) {
        BrushStrokeUndoStep stroke;
        bool holdsSegments = elements->empty();
        for (const ArchivedObject& element : *elements) {
            auto box = element.instanceAs<BoxedBrushSegmentRecord>();
            if (!box)
                continue;
            holdsSegments = true;
            if (auto checked = LegacyUndoStackReader::validatedSegment(box->record()))
                stroke.push_back(*checked);
        }
        if (holdsSegments)
            return stroke;
    }
    return UnknownUndoStep { describe(entry) };
}

} // namespace

// Example: a count of 100000 with distinct ends becomes 8192, the same count with equal ends
// becomes 510, and -5 becomes 0. The padding is zeroed so that records compare equal by their
// fields.
std::optional<BrushSegmentRecord> LegacyUndoStackReader::validatedSegment(const BrushSegmentRecord& record)
{
    const bool finite = std::isfinite(record.startPoint.x) && std::isfinite(record.startPoint.y)
        && std::isfinite(record.endPoint.x) && std::isfinite(record.endPoint.y) && std::isfinite(record.brushSize)
        && std::isfinite(record.opacity);
    if (!finite || record.brushSize < 0) {
        platform::SystemLog::error(logCategory, "skipped a stored brush segment that cannot be drawn");
        return std::nullopt;
    }
    BrushSegmentRecord checked = record;
    // The floats are compared exactly, so ends that differ by any amount get the larger limit.
    const bool onePoint = record.startPoint.x == record.endPoint.x && record.startPoint.y == record.endPoint.y;
    const int32_t limit = onePoint ? dabsThatSettleAPoint : maximumDabsPerSegment;
    checked.numberOfPoints = std::clamp(record.numberOfPoints, int32_t(0), limit);
    checked.padding[0] = checked.padding[1] = 0;
    return checked;
}

// The returned object takes the place of the decoded one, so a stroke's list arrives holding boxes
// rather than old segments.
platform::ArchivedObject LegacyUndoStackReader::unarchiver_didDecodeObject(platform::NSKeyedUnarchiver&,
                                                                           platform::ArchivedObject object)
{
    // Exactly the old class: anything derived from it is not a stored segment.
    if (auto segment = object.instanceAs<OldBrushStrokeSegment>()) {
        const OldBrushStrokeSegment& decoded = *segment;
        if (typeid(decoded) == typeid(OldBrushStrokeSegment))
            return ArchivedObject(segment->getNewStyleSegment());
    }
    return object;
}

std::optional<std::vector<UndoStep>> LegacyUndoStackReader::undoStackFromTplImage(const std::vector<uint8_t>& image,
                                                                                  const std::string& name)
{
    // None when TplUndoImage cannot read the bytes; otherwise the strokes go through the same
    // validation and dropping as a file read.
    auto strokes = TplUndoImage::strokesFromBytes(image, name);
    if (!strokes)
        return std::nullopt;
    return undoStepsFromStrokes(std::move(*strokes));
}

std::optional<std::vector<UndoStep>> LegacyUndoStackReader::undoStackFromKeyedArchive(const platform::Data& archive)
{
    registerClasses();
    // An unreadable property list, a refusing unarchiver and an exception during decoding each log
    // and give none. A root that is not a list gives none without a log.
    auto readable = withUnknownClassesMadeOpaque(archive);
    if (!readable) {
        platform::SystemLog::error(logCategory, "Failed to read brush strokes in session");
        return std::nullopt;
    }
    // Declared outside the try, so it outlives the unarchiver that is given its address.
    LegacyUndoStackReader delegate;
    ArchivedObject stack;
    try {
        auto unarchiver = platform::NSKeyedUnarchiver::initForReadingWithData(*readable);
        if (!unarchiver) {
            platform::SystemLog::error(logCategory, "Failed to read brush strokes in session");
            return std::nullopt;
        }
        unarchiver->setDelegate(&delegate);
        stack = unarchiver->decodeObjectForKey("undoStack");
        // Kept inside the try, so an exception thrown while finishing is caught as well.
        unarchiver->finishDecoding();
    } catch (const platform::NamedException&) {
        platform::SystemLog::error(logCategory, "Failed to read brush strokes in session");
        return std::nullopt;
    }
    const ArchivedObject::Array* entries = stack.array();
    if (!entries)
        return std::nullopt;
    std::vector<UndoStep> steps;
    steps.reserve(entries->size());
    // Every entry yields exactly one step, unknown ones included, so positions match the archived
    // list. Unlike the tpl path, empty strokes are not dropped here.
    for (const ArchivedObject& entry : *entries)
        steps.push_back(undoStepFromEntry(entry));
    return steps;
}

std::optional<std::vector<UndoStep>> LegacyUndoStackReader::undoStackAtPath(const std::string& path)
{
    // A missing file fails here and then fails again in contentsOfOwnFileAtPath, which gives none.
    // A file that is not a tpl image falls through to the archive reader.
    if (auto strokes = TplUndoImage::strokesFromFile(path))
        return undoStepsFromStrokes(std::move(*strokes));
    const std::optional<platform::Data> archive = platform::contentsOfOwnFileAtPath(path);
    if (!archive)
        return std::nullopt;
    return undoStackFromKeyedArchive(*archive);
}
