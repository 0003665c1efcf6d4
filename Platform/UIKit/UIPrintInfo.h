#pragma once

#include <memory>
#include <string>

namespace platform {

// How a print job is to be printed: what kind of content it is (a photo goes to the printer's
// photo quality and paper) and the name the job carries in the printer's queue.
enum class UIPrintInfoOutputType { General, Photo, Grayscale, PhotoGrayscale };

class UIPrintInfo {
public:
    static std::shared_ptr<UIPrintInfo> printInfo() { return std::make_shared<UIPrintInfo>(); }

    UIPrintInfoOutputType outputType() const { return m_outputType; }
    void setOutputType(UIPrintInfoOutputType type) { m_outputType = type; }
    const std::string& jobName() const { return m_jobName; }
    void setJobName(std::string name) { m_jobName = std::move(name); }

private:
    UIPrintInfoOutputType m_outputType = UIPrintInfoOutputType::General;
    std::string m_jobName;
};

} // namespace platform
