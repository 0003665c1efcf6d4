#pragma once

#include "BoxedBrushSegmentRecord.h"
#include "BrushSegmentRecord.h"
#include "NSCoding.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class NSKeyedArchiver;
class NSKeyedUnarchiver;
}

// A brush segment as the keyed-archive undo stacks of session format versions 1 and 2 stored it
// (archived under the class name "BrushStrokeSegment"). Only read back: the legacy undo-stack
// reader turns each one into today's boxed record while the archive is decoded.
class OldBrushStrokeSegment : public platform::NSCoding {
public:
    static constexpr const char* archivedClassName = "BrushStrokeSegment";
    static constexpr const char* className = "OldBrushStrokeSegment";
    static constexpr int64_t currentVersion = 2;

    // Once per process, any thread: archives naming "BrushStrokeSegment" decode as this class.
    static void initialize();
    // Never nullptr: a segment of another version, or with a block of the wrong size, keeps all
    // its fields zero. A key of the wrong kind throws the unarchiver's exception.
    static std::shared_ptr<OldBrushStrokeSegment> initWithCoder(platform::NSKeyedUnarchiver& coder);
    static std::shared_ptr<OldBrushStrokeSegment> init() { return std::make_shared<OldBrushStrokeSegment>(); }

    std::shared_ptr<BoxedBrushSegmentRecord> getNewStyleSegment() const;

    BrushSegmentRecord::Point startPoint() const { return m_fields.startPoint; }
    void setStartPoint(BrushSegmentRecord::Point point) { m_fields.startPoint = point; }
    BrushSegmentRecord::Point endPoint() const { return m_fields.endPoint; }
    void setEndPoint(BrushSegmentRecord::Point point) { m_fields.endPoint = point; }
    float brushSize() const { return m_fields.brushSize; }
    void setBrushSize(float size) { m_fields.brushSize = size; }
    float opacity() const { return m_fields.opacity; }
    void setOpacity(float opacity) { m_fields.opacity = opacity; }
    int32_t numberOfPoints() const { return m_fields.numberOfPoints; }
    void setNumberOfPoints(int32_t count) { m_fields.numberOfPoints = count; }
    uint8_t eraseFlag() const { return m_fields.eraseFlag; }
    void setEraseFlag(uint8_t flag) { m_fields.eraseFlag = flag; }
    uint8_t softBrush() const { return m_fields.softBrush; }
    void setSoftBrush(uint8_t flag) { m_fields.softBrush = flag; }

    std::vector<std::string> archivedClassNames() const override { return { archivedClassName, "NSObject" }; }
    // The 32-byte block under "bytes", then version 2 under "version".
    void encodeWithCoder(platform::NSKeyedArchiver& coder) const override;

private:
    // The fields lie exactly as the stored 32-byte block, padding zero.
    BrushSegmentRecord m_fields {};
};
