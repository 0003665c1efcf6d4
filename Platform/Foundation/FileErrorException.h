#pragma once

#include "Error.h"
#include "NamedException.h"

#include <string>

namespace platform {

// A named exception raised for a file system failure, with the error kept whole (its errno value
// in the user info), for a caller that tells the user what went wrong. The reason is the error's
// description.
class FileErrorException : public NamedException {
public:
    FileErrorException(std::string name, Error error)
        : NamedException(std::move(name), error.description)
        , m_error(std::move(error))
    {
    }

    const Error& error() const { return m_error; }

private:
    Error m_error;
};

} // namespace platform
