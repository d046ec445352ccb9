#pragma once
// A value read from a result column or assigned to a parameter.

#include <cstdint>
#include <string>
#include <variant>

namespace db {

struct Null {
    bool operator==(const Null&) const = default;
};

// A calendar value as the server writes it. A DATE has no time part, a TIME no date part.
struct DateTime {
    enum class Part { Date, Time, DateTime };
    Part part = Part::DateTime;
    bool negative = false;  // TIME only
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;  // TIME hours may exceed 23
    int microsecond = 0;
    int fractionDigits = 0;  // digits of the fraction as the server sent them (0 = none)
    bool operator==(const DateTime&) const = default;
};

// text, whole number, floating number, Boolean, date-time, null
class TValue {
public:
    using Storage = std::variant<std::string, int64_t, double, bool, DateTime, Null>;

    TValue() : v_(std::string()) {}  // the stored initial value of a parameter: the empty text
    TValue(std::string s) : v_(std::move(s)) {}
    TValue(const char* s) : v_(std::string(s)) {}
    TValue(int64_t i) : v_(i) {}
    TValue(int i) : v_(int64_t{i}) {}
    TValue(double d) : v_(d) {}
    TValue(bool b) : v_(b) {}
    TValue(DateTime t) : v_(t) {}
    TValue(Null n) : v_(n) {}

    bool IsNull() const { return std::holds_alternative<Null>(v_); }
    bool IsText() const { return std::holds_alternative<std::string>(v_); }
    bool IsInteger() const { return std::holds_alternative<int64_t>(v_); }
    bool IsFloat() const { return std::holds_alternative<double>(v_); }
    bool IsBoolean() const { return std::holds_alternative<bool>(v_); }
    bool IsDateTime() const { return std::holds_alternative<DateTime>(v_); }

    const std::string& AsText() const { return std::get<std::string>(v_); }
    int64_t AsInteger() const { return std::get<int64_t>(v_); }
    double AsFloat() const { return std::get<double>(v_); }
    bool AsBoolean() const { return std::get<bool>(v_); }
    const DateTime& AsDateTime() const { return std::get<DateTime>(v_); }

    const Storage& storage() const { return v_; }
    bool operator==(const TValue&) const = default;

private:
    Storage v_;
};

}  // namespace db
