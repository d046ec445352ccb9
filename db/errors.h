#pragma once
// The failure every database operation raises: the message as it is shown, and the
// client or server error number (0 for the access layer's own failures).

#include <stdexcept>
#include <string>

namespace db {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int number)
        : std::runtime_error(message), number_(number) {}
    int ErrorCode() const noexcept { return number_; }

private:
    int number_;
};

}  // namespace db
