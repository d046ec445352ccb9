#pragma once
// The fixed statement texts as the server receives them (stored lines joined with CR LF),
// written out here by hand rather than taken from the stored description, so that a changed
// character in the tool's copy fails the tests that compare with these.

#include <string>

namespace statement_texts {

inline const std::string qBaza1 = "SELECT *\r\nFROM information_schema.schemata\r\nWHERE schema_name='baza1'";
inline const std::string s1 =
    "SELECT *\r\nFROM information_schema.columns\r\n"
    "WHERE table_schema='baza' AND table_name='tarifi' AND column_name='y2022_1'";
inline const std::string s2 =
    "SELECT *\r\nFROM information_schema.columns\r\n"
    "WHERE table_schema='baza1' AND table_name='tarifi' AND column_name='y2022_1'";
inline const std::string drop = "drop table if exists tarifa2022_1";
inline const std::string drop1 = "drop table if exists tarifa2022_2";
inline const std::string CreateTarifi =
    "CREATE TABLE `tarifa2022_1` (\r\n"
    "  `ct22_1` varchar(10) NULL,\r\n"
    "  `ct22_2` varchar(10) NULL,\r\n"
    "  `cs` float\r\n"
    ") ENGINE=MyISAM CHARACTER SET='cp1251'";
inline const std::string CreateTarifi2 =
    "CREATE TABLE `tarifa2022_2` (\r\n"
    "  `ct` varchar(10) NULL,\r\n"
    "  `cs` float\r\n"
    ") ENGINE=MyISAM CHARACTER SET='cp1251'";
inline const std::string q1 = "select *\r\nfrom tarifa2022_1\r\norder by ct22_1";
inline const std::string q4 = "select *\r\nfrom tarifa2022_2\r\norder by ct";
inline const std::string c1 = "ALTER TABLE `tarifi`\r\n  ADD COLUMN `y2022_1` int(1) NOT NULL";

// The walk's statements for one code or row.
inline std::string lookup(const std::string& code) { return "select *\r\nfrom tarifi\r\nwhere tarifa='" + code + "'"; }

}  // namespace statement_texts
