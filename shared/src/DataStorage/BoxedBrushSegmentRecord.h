#pragma once

#include "BrushSegmentRecord.h"
#include "NSCoding.h"
#include "NSKeyedArchiver.h"

#include <memory>
#include <string>
#include <vector>

// A brush segment boxed as an object, so that it can stand in an archived object graph where
// old undo stacks kept their segments (the legacy reader swaps each decoded segment for one).
// It archives as the value box it replaces: the record's 32 bytes and their type encoding.
class BoxedBrushSegmentRecord : public platform::NSCoding {
public:
    // The type encoding every boxed segment of an undo stack carries.
    static constexpr const char* objCType = "{?={?=ff}{?=ff}ffiBB}";

    static std::shared_ptr<BoxedBrushSegmentRecord> valueWithRecord(const BrushSegmentRecord& record)
    {
        auto box = std::make_shared<BoxedBrushSegmentRecord>();
        box->m_record = record;
        return box;
    }

    const BrushSegmentRecord& record() const { return m_record; }

    std::vector<std::string> archivedClassNames() const override { return { "NSValue", "NSObject" }; }
    void encodeWithCoder(platform::NSKeyedArchiver& coder) const override
    {
        coder.encodeBytes_length_forKey(reinterpret_cast<const uint8_t*>(&m_record), sizeof m_record, "NS.bytes");
        coder.encodeObject_forKey(platform::Value(objCType), "NS.objctype");
    }

private:
    BrushSegmentRecord m_record {};
};
