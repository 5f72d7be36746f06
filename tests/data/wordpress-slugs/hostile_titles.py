#!/usr/bin/env python3
"""Writes titles built to break a slug rule, as JSON lines: random runs of markup (tags, comments,
"<?", "<!doctype"), entities, percent signs, quotes, spaces of every width, dashes, characters
WordPress drops or keeps, and a few long enough for WordPress's length limit. Left out: the
cases where the program departs from WordPress on purpose (docs/design.md), that is combining marks,
percent-escapes typed for the characters WordPress drops, and runs of hyphens."""
import json
import random
import sys

TOKENS = list("abcXYZ019 ") + [
    "<", ">", '"', "'", "!", "-", "?", "&", ";", "#", "%", "a", "F", "/", ".", "\n", "\t", "(", ")",
    "\\", "_", "~", "=", "é", "Ã", "ß", "ª", "º", "\u2019", "\u00ad", "\u00a0", "\u2013", "\u2014",
    "×", "\u2126", "東", "💔", "Κ", "·", "€", "£", "\u200b", "\u2009", "&nbsp;", "&NDASH;",
    "&#8212;", "&amp;", "<!--", "-->", "<?", "?>", "<?xml", "<!doctype", "<b>", "</b>", "%%", "%4",
]
ESCAPES = ["%20", "%C3%A9"]


def title(rng):
    long = rng.random() < 0.08
    tokens = TOKENS if long else TOKENS + ESCAPES
    text = "".join(rng.choice(tokens) for _ in range(rng.randint(0, 14)))
    if long:
        text = rng.choice(["a", "é", "東", " ", "x."]) * rng.randint(50, 120) + text
    return text


def main():
    rng = random.Random(26)
    rows = 0
    while rows < int(sys.argv[1] if len(sys.argv) > 1 else 3000):
        t = title(rng)
        if "--" in t.replace("<!--", "").replace("-->", ""):
            continue
        sys.stdout.write(json.dumps({"title": t}, ensure_ascii=False) + "\n")
        rows += 1


main()
