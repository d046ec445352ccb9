/*
 * Gives names to the values found in a column's type, flags and charset fields. Type codes are
 * whole values to compare for equality, while flags are single bits that can be set together and
 * must be tested with &.
 */
#pragma once
// Column types and flags of a column definition (Protocol::ColumnDefinition41), with the
// numbers the protocol gives them (enum_field_types, column definition flags).

#include <cstdint>

namespace wire {

// MYSQL_TYPE_* : Column::type
inline constexpr uint8_t kTypeDecimal = 0x00;
inline constexpr uint8_t kTypeTiny = 0x01;
inline constexpr uint8_t kTypeShort = 0x02;
// The 32-bit INT, whatever the width of a C++ long; BIGINT is kTypeLongLong.
inline constexpr uint8_t kTypeLong = 0x03;
inline constexpr uint8_t kTypeFloat = 0x04;
inline constexpr uint8_t kTypeDouble = 0x05;
inline constexpr uint8_t kTypeNull = 0x06;
inline constexpr uint8_t kTypeTimestamp = 0x07;
inline constexpr uint8_t kTypeLongLong = 0x08;
inline constexpr uint8_t kTypeInt24 = 0x09;
inline constexpr uint8_t kTypeDate = 0x0a;
inline constexpr uint8_t kTypeTime = 0x0b;
inline constexpr uint8_t kTypeDateTime = 0x0c;
inline constexpr uint8_t kTypeYear = 0x0d;
inline constexpr uint8_t kTypeNewDate = 0x0e;
inline constexpr uint8_t kTypeVarchar = 0x0f;
inline constexpr uint8_t kTypeBit = 0x10;
inline constexpr uint8_t kTypeTimestamp2 = 0x11;
inline constexpr uint8_t kTypeDateTime2 = 0x12;
inline constexpr uint8_t kTypeTime2 = 0x13;
inline constexpr uint8_t kTypeJson = 0xf5;
inline constexpr uint8_t kTypeNewDecimal = 0xf6;
inline constexpr uint8_t kTypeEnum = 0xf7;
inline constexpr uint8_t kTypeSet = 0xf8;
inline constexpr uint8_t kTypeTinyBlob = 0xf9;
inline constexpr uint8_t kTypeMediumBlob = 0xfa;
inline constexpr uint8_t kTypeLongBlob = 0xfb;
// TEXT columns arrive under this code too; the column's charset, kCharsetBinary or another, tells
// BLOB from TEXT.
inline constexpr uint8_t kTypeBlob = 0xfc;
inline constexpr uint8_t kTypeVarString = 0xfd;
inline constexpr uint8_t kTypeString = 0xfe;
inline constexpr uint8_t kTypeGeometry = 0xff;

// Column definition flags : Column::flags
inline constexpr uint16_t kFlagNotNull = 0x0001;
inline constexpr uint16_t kFlagPrimaryKey = 0x0002;
inline constexpr uint16_t kFlagUniqueKey = 0x0004;
inline constexpr uint16_t kFlagMultipleKey = 0x0008;
inline constexpr uint16_t kFlagBlob = 0x0010;
// Decides the range of an integer column: an unsigned BIGINT reaches 18446744073709551615, which
// does not fit an int64_t.
inline constexpr uint16_t kFlagUnsigned = 0x0020;
inline constexpr uint16_t kFlagZerofill = 0x0040;
// Also set for text with a binary collation, so this bit alone does not prove that a column holds
// raw bytes.
inline constexpr uint16_t kFlagBinary = 0x0080;
// ENUM values are sent as kTypeString, and this bit tells them from CHAR.
inline constexpr uint16_t kFlagEnum = 0x0100;
inline constexpr uint16_t kFlagAutoIncrement = 0x0200;
inline constexpr uint16_t kFlagTimestamp = 0x0400;
inline constexpr uint16_t kFlagSet = 0x0800;

// Column::charset of binary strings (BLOB, BINARY, VARBINARY) and of numbers.
inline constexpr uint16_t kCharsetBinary = 63;

}  // namespace wire
