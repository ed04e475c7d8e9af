#!/usr/bin/env python3
"""Writes hiragana_to_romaji_table.cc: the kana-to-Latin table of the Japanese romaniser.

The table is a double-array trie over the UTF-8 bytes of 290 kana keys and the values it
points at. From a node with base b, byte c leads to unit b + c + 1 when that unit's check
is b; a node ends a key when unit b's check is b and its base is negative, the value
offset being ~base. A value is the Latin text, a zero byte, and the number of bytes at the
end of the key that are left to be read again.

Usage: generate_hiragana_to_romaji.py OUTPUT.cc   (a developer's step; the output is committed)
"""

import sys

SINGLE = ("〜 ~ ぁ xa あ a ぃ xi い i ぅ xu う u ぇ xe え e ぉ xo お o か ka が ga き ki ぎ gi "
          "く ku ぐ gu け ke げ ge こ ko ご go さ sa ざ za し si じ zi す su ず zu せ se ぜ ze "
          "そ so ぞ zo た ta だ da ち ti ぢ di っ xtu つ tu づ du て te で de と to ど do な na "
          "に ni ぬ nu ね ne の no は ha ば ba ぱ pa ひ hi び bi ぴ pi ふ hu ぶ bu ぷ pu へ he "
          "べ be ぺ pe ほ ho ぼ bo ぽ po ま ma み mi む mu め me も mo ゃ xya や ya ゅ xyu "
          "ゆ yu ょ xyo よ yo ら ra り ri る ru れ re ろ ro ゎ xwa わ wa ゐ wyi ゑ wye を wo "
          "ん n ゔ vu ヵ xka ヶ xke ー -")


def pairs(text):
    words = text.split()
    return [(words[i], words[i + 1]) for i in range(0, len(words), 2)]


def keys():
    out = [(k, v, 0) for k, v in pairs(SINGLE)]
    out.append(("いぇ", "ye", 0))
    vm = "\u309b"  # the separate voiced-sound mark
    out += [("うぁ", "wha", 0), ("う" + vm, "vu", 0)]
    for small, latin in zip("ぁぃぇぉゃゅょ", ["va", "vi", "ve", "vo", "vya", "vyu", "vyo"]):
        out.append(("う" + vm + small, latin, 0))
    for lead, cons in zip("きぎしじちぢにひびぴみり", "kgsztdnhbpmr"):
        for small, vowel in zip("ぃぇゃゅょ", "ieauo"):
            out.append((lead + small, cons + "y" + vowel, 0))
    for small, vowel in zip("ゃゅょ", "auo"):
        out.append(("ふ" + small, "fy" + vowel, 0))
    for small, vowel in zip("ぁぃぇぉ", "aieo"):
        out.append(("く" + small, "q" + vowel, 0))
    for lead, cons in zip("すずとど", ["sw", "zw", "tw", "dw"]):
        for small, vowel in zip("ぁぃぅぇぉ", "aiueo"):
            out.append((lead + small, cons + vowel, 0))
    for small, vowel in zip("ぁぃぇぉ", "aieo"):
        out.append(("つ" + small, "ts" + vowel, 0))
    for lead, cons in zip("てで", ["th", "dh"]):
        for small, vowel in zip("ぃぇゃゅょ", "ieauo"):
            out.append((lead + small, cons + vowel, 0))
    for small, latin in zip("ぁぃぇぉゃゅょ", ["va", "vi", "ve", "vo", "vya", "vyu", "vyo"]):
        out.append(("ゔ" + small, latin, 0))
    for vowel_kana, vowel in zip("あいうえお", "aiueo"):
        out.append(("ん" + vowel_kana, "n'" + vowel, 0))
    tsu = "っ"
    for small, vowel in zip("ぁぃぅぇぉ", "aiueo"):
        out.append((tsu + small, "xx" + vowel, 0))
    for small, latin in zip("ゃゅょゎ", ["xxya", "xxyu", "xxyo", "xxwa"]):
        out.append((tsu + small, latin, 0))
    out += [(tsu + "う", "wwu", 0), (tsu + "うぁ", "wwha", 0), (tsu + "うぃ", "wwi", 0),
            (tsu + "うぇ", "wwe", 0), (tsu + "うぉ", "wwho", 0)]
    doubled = pairs("か kka が gga く kku ぐ ggu け kke げ gge こ kko ご ggo "
                    "さ ssa ざ zza す ssu ず zzu せ sse ぜ zze そ sso ぞ zzo "
                    "た tta だ dda つ ttu づ ddu て tte で dde と tto ど ddo "
                    "は hha ば bba ぱ ppa ふ hhu ぶ bbu ぷ ppu へ hhe べ bbe ぺ ppe ほ hho ぼ bbo "
                    "ぽ ppo ま mma む mmu め mme も mmo や yya ゆ yyu よ yyo "
                    "ら rra る rru れ rre ろ rro わ wwa ゐ wwyi ゑ wwye を wwo")
    out += [(tsu + k, v, 0) for k, v in doubled]
    for lead, cons in zip("きぎしじちぢひびぴみりゔ", "kgsztdhbpmrv"):
        out.append((tsu + lead, cons, 3))
    out.append((tsu + "う" + vm, "v", 6))
    out.append(("#" + tsu + tsu, "t", 3))
    return out


def build(entries):
    # Trie over bytes: node id -> {byte: child}, terminal value offsets.
    children = [{}]
    terminal = {}
    table = bytearray()
    for key, latin, leave in entries:
        node = 0
        for b in key.encode("utf-8"):
            if b not in children[node]:
                children[node][b] = len(children)
                children.append({})
            node = children[node][b]
        assert node not in terminal, key
        terminal[node] = len(table)
        table += latin.encode("ascii") + b"\0" + bytes([leave])
    base = [0] * len(children)
    units = {}
    used_bases = set()
    base[0] = 1
    used_bases.add(1)
    order = [0]
    for node in order:
        b = base[node]
        if node in terminal:
            units[b] = (-terminal[node] - 1, b)
        for c in sorted(children[node]):
            child = children[node][c]
            # The child's own base: unused, and every slot it needs free.
            nb = 1
            while True:
                slots = [nb + cc + 1 for cc in children[child]]
                if child in terminal:
                    slots.append(nb)
                if nb not in used_bases and all(s not in units and s != b + c + 1 for s in slots):
                    break
                nb += 1
            base[child] = nb
            used_bases.add(nb)
            units[b + c + 1] = (nb, b)
            # Reserve the child's slots so that later siblings do not take them.
            for s in slots:
                units.setdefault(s, None)
            order.append(child)
    size = max(units) + 1
    da = []
    for i in range(size):
        u = units.get(i)
        da.append((0, 0) if u is None else u)
    return da, table


def main():
    entries = keys()
    singles = sum(1 for k, _, _ in entries if len(k) == 1)
    assert len(entries) == 290 and singles == 88, (len(entries), singles)
    da, table = build(entries)
    out = ["// Generated by generate_hiragana_to_romaji.py; do not edit.",
           '#include "nlp/ambry/translit/api/hiragana_to_romaji_table.h"',
           "",
           "namespace translit::api {",
           "",
           "const size_t kHiraganaToRomanjiDaSize = %d;" % len(da),
           "const size_t kHiraganaToRomanjiTableSize = %d;" % len(table),
           "const size_t kHiraganaToRomanjiKeyCount = %d;" % len(entries),
           "",
           "const DoubleArrayUnit kHiraganaToRomanjiDa[] = {"]
    line = "   "
    for b, c in da:
        item = " {%d, %du}," % (b, c)
        if len(line) + len(item) > 96:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out += ["};", "", "const unsigned char kHiraganaToRomanjiTable[] = {"]
    line = "   "
    for byte in table:
        item = " %d," % byte
        if len(line) + len(item) > 96:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out += ["};", "", "}  // namespace translit::api", ""]
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))
    print("%d keys, %d units, %d value bytes" % (len(entries), len(da), len(table)))


if __name__ == "__main__":
    main()
