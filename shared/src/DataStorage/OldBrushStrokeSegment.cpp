/*
 * Decodes the brush segment class of old undo archives into a BrushSegmentRecord and hands it on
 * as a boxed record. Archives hold either a versioned raw byte copy of the record or one key per
 * field, and initWithCoder picks the layout by which keys are present. initialize must run before
 * unarchiving so that archives under either class name reach initWithCoder. encodeWithCoder writes
 * only the byte layout.
 */
#include "OldBrushStrokeSegment.h"

#include "NSKeyedArchiver.h"
#include "NSKeyedUnarchiver.h"
#include "SystemLog.h"

#include <cstring>
#include <mutex>

void OldBrushStrokeSegment::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::NSKeyedUnarchiver::registerClass(className, [](platform::NSKeyedUnarchiver& coder) {
            return std::shared_ptr<platform::NSCoding>(initWithCoder(coder));
        });
        // Archives naming archivedClassName decode through the decoder registered under className.
        platform::NSKeyedUnarchiver::setClass_forClassName(className, archivedClassName);
    });
}

std::shared_ptr<OldBrushStrokeSegment> OldBrushStrokeSegment::initWithCoder(platform::NSKeyedUnarchiver& coder)
{
    auto segment = init();
    BrushSegmentRecord& fields = segment->m_fields;
    // A "version" key selects the byte layout. Any other version number is logged, and the fields
    // stay as init made them.
    if (coder.containsValueForKey("version")) {
        if (coder.decodeIntegerForKey("version") != currentVersion) {
            platform::SystemLog::error("storage", "Unsupported version of brush stroke data format");
            return segment;
        }
        const platform::Data bytes = coder.decodeBytesForKey("bytes");
        // A blob of any other length is ignored without a log, leaving the fields as init made
        // them.
        if (bytes.size() == sizeof fields) {
            std::memcpy(&fields, bytes.data(), sizeof fields);
            // The padding carried nothing; keeping it zero lets equal segments compare equal.
            fields.padding[0] = fields.padding[1] = 0;
        }
        return segment;
    }
    // With neither key present the fields stay untouched. Points are narrowed from CGPoint to
    // float.
    if (coder.containsValueForKey("startPoint")) {
        const platform::CGPoint start = coder.decodeCGPointForKey("startPoint");
        const platform::CGPoint end = coder.decodeCGPointForKey("endPoint");
        fields.startPoint = { float(start.x), float(start.y) };
        fields.endPoint = { float(end.x), float(end.y) };
        fields.brushSize = coder.decodeFloatForKey("brushSize");
        fields.softBrush = coder.decodeBoolForKey("softBrush") ? 1 : 0;
        fields.opacity = coder.decodeFloatForKey("opacity");
        fields.numberOfPoints = coder.decodeInt32ForKey("numberOfPoints");
        fields.eraseFlag = coder.decodeBoolForKey("eraseFlag") ? 1 : 0;
    }
    return segment;
}

std::shared_ptr<BoxedBrushSegmentRecord> OldBrushStrokeSegment::getNewStyleSegment() const
{
    return BoxedBrushSegmentRecord::valueWithRecord(m_fields);
}

void OldBrushStrokeSegment::encodeWithCoder(platform::NSKeyedArchiver& coder) const
{
    // The struct's raw bytes, padding included, are the format, so decoding depends on the same
    // in-memory layout.
    coder.encodeBytes_length_forKey(reinterpret_cast<const uint8_t*>(&m_fields), sizeof m_fields, "bytes");
    coder.encodeInteger_forKey(currentVersion, "version");
}
