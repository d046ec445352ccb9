#!/usr/bin/env python3
"""Writes to stdout the SQL for the demo tariff databases `baza` and `baza1`.

    scripts/demo_data.py [--encoding cp1251|utf8] [--seed N] | mariadb ... -uroot

Each database is dropped and created again with one table `tarifi` of realistic rows: most
of the old codes that the built-in 2022 rows split (some in two or three rows), about half
of their new codes already present, part of the codes whose rate 2022 sets, and unrelated
codes. `baza1` is a smaller variant. The codes come from updater/builtin_rows.cpp, so the
demo follows the rows the tool carries. Output is the same for the same seed.

Texts are stored the way the tariff databases hold them: Cyrillic as cp1251 bytes (or UTF-8
bytes with --encoding utf8) in latin1 columns. The tool names no character set, so its
session is latin1 like the columns and those bytes reach it and return unchanged. Non-ASCII
text is written as hex literals, which keeps the SQL plain ASCII and independent of the
client's character set.
"""

import argparse
import pathlib
import random
import re
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent

# Chapter: description stems (Macedonian, a few English), unit, VAT rate.
CHAPTERS = {
    "02": (["Месо од говеда, свежо или оладено", "Meat of swine, frozen"], "kg", 5),
    "04": (["Млеко и павлака, неконцентрирани", "Сирење, свежо"], "kg", 5),
    "07": (["Компири, свежи или оладени", "Домати, свежи"], "kg", 5),
    "08": (["Јаболка, свежи", "Grapes, fresh"], "kg", 5),
    "09": (["Кафе, непржено", "Чај, зелен"], "kg", 5),
    "15": (["Маслиново масло, девствено", "Сончогледово масло, рафинирано"], "l", 5),
    "17": (["Шеќер од шеќерна трска", "Чоколадни производи"], "kg", 5),
    "19": (["Тестенини, некувани", "Леб, колачи и бисквити"], "kg", 5),
    "20": (["Зеленчук, конзервиран во оцет", "Сокови од овошје"], "kg", 5),
    "22": (["Минерална вода", "Вино од свежо грозје", "Beer made from malt"], "l", 18),
    "27": (["Нафтени гасови", "Моторен бензин", "Petroleum coke"], "kg", 18),
    "28": (["Неоргански хемиски производи", "Хлороводородна киселина"], "kg", 18),
    "30": (["Лекови, пакувани за продажба на мало", "Завои и фластери"], "kg", 5),
    "32": (["Бои и лакови на база на полимери", "Кит за стакло и маст за полнење"], "kg", 18),
    "33": (["Парфеми и тоалетни води", "Шампони"], "kg", 18),
    "34": (["Сапун и органски површински активни материи"], "kg", 18),
    "37": (["Фотографски плочи и филмови", "Photographic film, exposed"], "kg", 18),
    "38": (["Активен јаглен", "Разни хемиски производи"], "kg", 18),
    "39": (["Пластични маси и производи од нив", "Самолеплива фолија од пластика",
            "Plates, sheets and film of plastics"], "kg", 18),
    "40": (["Цевки од вулканизирана гума", "Транспортни ленти од гума",
            "Articles of vulcanised rubber"], "kg", 18),
    "41": (["Кожа, штавена, без влакна", "Leather of bovine animals"], "kg", 18),
    "42": (["Производи од кожа, седларски производи", "Рачни чанти"], "парче", 18),
    "43": (["Крзно, штавено", "Производи од крзно"], "парче", 18),
    "44": (["Дрво, сечено или цепено", "Палети и сандаци од дрво"], "kg", 18),
    "48": (["Хартија и картон", "Кутии од брановиден картон", "Cartons, boxes and cases"],
           "kg", 18),
    "49": (["Печатени книги и брошури"], "kg", 5),
    "51": (["Волна, мрсна", "Предиво од волна"], "kg", 18),
    "52": (["Ткаенини од памук", "Woven fabrics of cotton"], "m2", 18),
    "54": (["Ткаенини од синтетички филаментни преѓи"], "m2", 18),
    "55": (["Ткаенини од синтетички штапелни влакна"], "m2", 18),
    "56": (["Неткаен текстил", "Јажиња и конопци"], "kg", 18),
    "57": (["Теписи и други подни покривки"], "m2", 18),
    "58": (["Тесни ткаенини, етикети и ленти", "Везови во парче"], "kg", 18),
    "59": (["Текстилни ткаенини, импрегнирани"], "m2", 18),
    "60": (["Плетени или хеклани ткаенини"], "kg", 18),
    "61": (["Ракавици, плетени", "Men's or boys' jerseys, knitted"], "парче", 18),
    "62": (["Машки кошули", "Облека за бебиња", "Men's or boys' shirts"], "парче", 18),
    "63": (["Текстилни производи, готови", "Шатори и ќебиња"], "парче", 18),
    "64": (["Обувки со надворешен ѓон од гума", "Делови за обувки"], "пар", 18),
    "68": (["Производи од камен и минерални материи"], "kg", 18),
    "69": (["Керамички плочки", "Санитарна керамика"], "kg", 18),
    "70": (["Стакло и производи од стакло", "Огледала од стакло", "Сигурносно стакло"],
           "kg", 18),
    "71": (["Сребро, необработено", "Накит од благородни метали"], "kg", 18),
    "72": (["Плоснати производи од железо", "Шипки од нерѓосувачки челик"], "kg", 18),
    "73": (["Завртки, навртки и подлошки од челик", "Пружини од железо или челик",
            "Производи од железо или челик", "Screws and bolts, of iron or steel"], "kg", 18),
    "76": (["Алуминиумски профили", "Aluminium bars, rods and profiles"], "kg", 18),
    "82": (["Алати за рачна работа", "Ножеви и сечила за машини"], "парче", 18),
    "83": (["Окови и слични производи од основни метали"], "kg", 18),
    "84": (["Пумпи за течности", "Уреди за климатизација", "Машини за пакување",
            "Делови за машини", "Pumps for liquids", "Slavina i ventili"], "парче", 18),
    "85": (["Електромотори и генератори", "Акумулатори", "Трансформатори и исправувачи",
            "Прекинувачи и осигурувачи", "Изолирани жици и кабли",
            "Electric motors and generators"], "парче", 18),
    "87": (["Делови за моторни возила", "Приколки и полуприколки"], "парче", 18),
    "88": (["Беспилотни летала", "Unmanned aircraft"], "парче", 18),
    "90": (["Оптички инструменти", "Медицински апарати"], "парче", 18),
    "94": (["Мебел и делови за мебел", "Светилки"], "парче", 18),
    "95": (["Играчки", "Спортски реквизити"], "парче", 18),
    "96": (["Копчиња и дугмиња", "Патент-затворачи", "Ленти за машини за пишување"],
           "парче", 18),
}
QUALIFIERS = ["", "", " - друго", " - останато", ", од пластика", ", за индустриска употреба",
              ", „специјални“", ", други", ", други од наведените"]
QUALIFIERS_EN = ["", "", ", other", " - other", ", of plastics", ", for industrial use"]
RATES = ["0", "2.7", "3.7", "5", "6.3", "6.5", "8", "10", "12", "15", "17.5", "25"]


def builtin_codes():
    """(old codes, new codes, rate-table codes) from the rows the tool carries."""
    text = (REPO / "updater" / "builtin_rows.cpp").read_text(encoding="ascii")
    splits = re.findall(r'\{"([0-9]{10})", "([0-9]{10})", "[0-9.]+"\}', text)
    rates = re.findall(r'\{"([0-9]{10})", "[0-9.]+"\}', text)
    if len(splits) != 172 or len(rates) != 172:
        sys.exit("demo_data: updater/builtin_rows.cpp does not hold the 2 x 172 rows")
    olds = sorted({old for old, _ in splits})
    news = [new for old, new in splits if new != old]
    return olds, news, rates


def literal(text, encoding):
    if text is None:
        return "NULL"
    if text.isascii():
        return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"
    return "X'" + text.encode(encoding).hex().upper() + "'"


class Rows:
    def __init__(self, rnd):
        self.rnd = rnd
        self.rows = []

    def add(self, code, copies=1):
        stems, unit, vat = CHAPTERS.get(code[:2], (["Други производи"], "kg", 18))
        if code.startswith("8544"):  # wires and cables go by the metre
            unit = "m"
        for _ in range(copies):
            r = self.rnd
            stem = r.choice(stems)
            opis = stem + r.choice(QUALIFIERS_EN if stem.isascii() else QUALIFIERS)
            y2022 = r.choices([0, 1, 3, None], weights=[85, 5, 4, 6])[0]
            em = unit if r.random() > 0.03 else None
            self.rows.append((code, opis, r.choice(RATES), em, vat, y2022))


def unrelated_codes(rnd, count, taken):
    """Ten-digit codes of the chapters above, not among the built-in codes."""
    chapters = sorted(CHAPTERS)
    codes = set()
    while len(codes) < count:
        code = (rnd.choice(chapters) + f"{rnd.randrange(1, 17):02d}"
                + rnd.choice(["10", "20", "30", "90", "99", "11", "19", "40", "00"])
                + rnd.choice(["10", "90", "00", "30", "80", "00"])
                + rnd.choice(["00", "00", "00", "10", "90"]))
        if code not in taken:
            codes.add(code)
    return sorted(codes)


def database_sql(name, rnd, encoding, olds, news, rate_codes, *, old_share, new_share,
                 rate_share, unrelated):
    rows = Rows(rnd)
    # The two codes that are their own new code are always there: the update flags them.
    kept_olds = [c for c in olds if c in ("7326909890", "8415200090") or rnd.random() < old_share]
    for code in kept_olds:
        rows.add(code, rnd.choices([1, 2, 3], weights=[70, 20, 10])[0])
    for code in news:
        if rnd.random() < new_share:
            rows.add(code)
    for code in rate_codes:
        if rnd.random() < rate_share:
            rows.add(code, rnd.choices([1, 2], weights=[85, 15])[0])
    for code in unrelated_codes(rnd, unrelated, set(olds) | set(news) | set(rate_codes)):
        rows.add(code)
    rows.rows.sort(key=lambda row: row[0])  # stable: a code's copies keep their order

    out = [
        f"DROP DATABASE IF EXISTS `{name}`;",
        f"CREATE DATABASE `{name}` DEFAULT CHARACTER SET latin1;",
        f"USE `{name}`;",
        "CREATE TABLE `tarifi` (",
        "  `id` int NOT NULL AUTO_INCREMENT,",
        "  `tarifa` varchar(10) DEFAULT NULL,",
        "  `tar1` varchar(4) DEFAULT NULL,",
        "  `tar2` varchar(2) DEFAULT NULL,",
        "  `tar3` varchar(2) DEFAULT NULL,",
        "  `tar4` varchar(2) DEFAULT NULL,",
        "  `opis` varchar(255) DEFAULT NULL,",
        "  `stapka` float DEFAULT NULL,",
        "  `em` varchar(10) DEFAULT NULL,",
        "  `ddv` int DEFAULT NULL,",
        "  `y2022` int DEFAULT 0,",
        "  `napomena` varchar(50) NOT NULL DEFAULT '',",
        "  PRIMARY KEY (`id`),",
        "  KEY `tarifa` (`tarifa`)",
        ") ENGINE=MyISAM DEFAULT CHARSET=latin1;",
        "INSERT INTO `tarifi` (`tarifa`, `tar1`, `tar2`, `tar3`, `tar4`, `opis`, `stapka`, `em`,"
        " `ddv`, `y2022`) VALUES",
    ]
    values = []
    for code, opis, rate, em, vat, y2022 in rows.rows:
        parts = [code, code[:4], code[4:6], code[6:8], code[8:10]]
        values.append("(" + ", ".join([literal(p, encoding) for p in parts]
                                      + [literal(opis, encoding), rate, literal(em, encoding),
                                         str(vat), "NULL" if y2022 is None else str(y2022)])
                      + ")")
    out.append(",\n".join(values) + ";")
    return "\n".join(out) + "\n", len(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--encoding", choices=["cp1251", "utf8"], default="cp1251",
                        help="bytes of the Cyrillic texts (default: cp1251)")
    parser.add_argument("--seed", type=int, default=2022)
    args = parser.parse_args()

    olds, news, rate_codes = builtin_codes()
    rnd = random.Random(args.seed)
    baza, baza_rows = database_sql("baza", rnd, args.encoding, olds, news, rate_codes,
                                   old_share=0.92, new_share=0.5, rate_share=0.35,
                                   unrelated=220)
    baza1, baza1_rows = database_sql("baza1", rnd, args.encoding, olds, news, rate_codes,
                                     old_share=0.5, new_share=0.3, rate_share=0.2,
                                     unrelated=80)
    sys.stdout.write(f"-- Demo tariff databases, written by scripts/demo_data.py "
                     f"(seed {args.seed}, texts in {args.encoding}): "
                     f"baza {baza_rows} rows, baza1 {baza1_rows} rows.\n")
    sys.stdout.write(baza)
    sys.stdout.write(baza1)


if __name__ == "__main__":
    main()
