#!/usr/bin/env python3
"""Writes abbreviation_data.txt, the abbreviation list compiled into the sentence splitter.

    translate/lib/sentence_splitter/generate_abbreviation_data.py > \
        translate/lib/sentence_splitter/abbreviation_data.txt

Run by hand when the lists below change; the output is committed. Every language gets the
single capital letters of its script followed by a period (initials); a few languages get
short hand-made lists of shortened words on top. English and the language-neutral "un"
lists are kept in their own order.
"""
import sys
import unicodedata


ENGLISH = [
    'A.', 'A.C.', 'A.D.', 'A.D.L.', 'A.E.', 'A.F.', 'A.G.', 'A.H.',
    'A.J.C.', 'A.L.', 'A.P.', 'A.T.B.', 'Adm.', 'Ala.', 'Apr.', 'Ariz.',
    'Ark.', 'Aug.', 'Ave.', 'B.', 'B.B.', 'B.F.', 'B.J.', 'B.V.',
    'Bancorp.', 'Bhd.', 'Bros.', 'C.', 'C.B.', 'C.E.', 'C.J.', 'C.J.B.',
    'C.R.', 'C.S.', 'C.W.', 'CO.', 'CORP.', 'COS.', 'Calif.', 'Canada-U.S.',
    'Canadian-U.S.', 'Capt.', 'Cie.', 'Co.', 'Col.', 'Colo.', 'Conn.', 'Corp.',
    'Cos.', 'D-Mass.', 'D.', 'D.C.', 'D.H.', 'D.N.', 'D.S.', 'D.T.',
    'Dec.', 'Del.', 'Dept.', 'Dr.', 'E.', 'E.C.', 'E.E.', 'E.F.',
    'E.M.', 'E.R.', 'E.W.', 'Etc.', 'F.', 'F.A.', 'F.A.O.', 'F.E.',
    'F.H.', 'F.J.', 'F.S.B.', 'F.W.', 'Feb.', 'Fig.', 'Fla.', 'G.',
    'G.D.', 'G.L.', 'G.O.', 'G.S.', 'G.m.b.H.', 'Ga.', 'Gen.', 'Gov.',
    'H.', 'H.F.', 'H.G.', 'H.H.', 'H.J.', 'H.L.', 'H.N.', 'H.R.',
    'I.', 'I.B.M.', 'I.C.H.', 'I.E.P.', 'I.M.', 'I.W.', 'INC.', 'Ill.',
    'Inc.', 'Ind.', 'J.', 'J.B.', 'J.C.', 'J.D.', 'J.E.', 'J.F.',
    'J.L.', 'J.M.', 'J.P.', 'J.R.', 'J.V.', 'J.X.', 'Jan.', 'Jansz.',
    'Japan-U.S.', 'Jos.', 'Jr.', 'Jul.', 'Jun.', 'K.', 'Kan.', 'Korean-U.S.',
    'Ky.', 'L.', 'L.A.', 'L.F.', 'L.H.', 'L.J.', 'L.L.', 'L.M.',
    'L.P.', 'La.', 'Lt.', 'Ltd.', 'M.', 'M.A.', 'M.B.A.', 'M.D.',
    'M.D.C.', 'M.E.', 'M.J.', 'M.R.', 'M.W.', 'Maj.', 'Mar.', 'Mass.',
    'Md.', 'Mt.', 'Messrs.', 'Mfg.', 'Mich.', 'Minn.', 'Miss.', 'Mo.',
    'Mr.', 'Mrs.', 'Ms.', 'N.', 'N.A.', 'N.C.', 'N.D.', 'N.H.',
    'N.J.', 'N.M.', 'N.V.', 'N.Y.', 'Neb.', 'Nev.', 'No.', 'Nos.',
    'Nov.', 'O.', 'O.P.', 'Oct.', 'Okla.', 'Ore.', 'P.', 'P.J.',
    'P.R.', 'Pa.', 'Ph.', 'Prof.', 'Prop.', 'Pty.', 'Q.', 'R.',
    'R.B.', 'R.D.', 'R.H.', 'R.I.', 'R.L.', 'R.P.', 'R.R.', 'R.W.',
    'Rep.', 'Reps.', 'Rev.', 'S.', 'S.A.', 'S.C.', 'S.G.', 'S.I.',
    'S.P.', 'S.S.', 'S.p.A.', 'Sen.', 'Sens.', 'Sep.', 'Sept.', 'Sino-U.S.',
    'Sr.', 'St.', 'T.', 'T.D.', 'T.T.', 'T.V.', 'Tenn.', 'Tex.',
    'U.', 'U.K.', 'U.N.', 'U.S.', 'U.S.-U.K.', 'U.S.-U.S.S.R.', 'U.S.A.', 'U.S.S.R.',
    'V.', 'V.H.', 'Va.', 'Vt.', 'W.', 'W.A.', 'W.D.', 'W.G.',
    'W.I.', 'W.J.', 'W.N.', 'W.R.', 'W.T.', 'W.Va.', 'Wash.', 'Wis.',
    'Wyo.', 'X.', 'Y.', 'Y.J.', 'Z.', 'a.k.a.', 'a.m.', "cont'd.",
    'est.', 'etc.', 'ft.', 'i.e.', 'in.', 'lb.', 'non-U.S.', 'pp.',
    'sq.', 'v.', 'vs.',
]

NEUTRAL = ['U.S.', 'a.m', 'a.m.', 'p.m', 'p.m.']

LATIN = [chr(c) for c in range(ord('A'), ord('Z') + 1)]
# Capital letters a language adds to the Latin alphabet.
LATIN_EXTRA = {
    'cs': 'ČĎŇŘŠŤŽ', 'da': 'ÆØÅ', 'de': 'ÄÖÜ', 'es': 'Ñ', 'fi': 'ÄÖ', 'fr': 'ÇÉ',
    'hr': 'ČĆĐŠŽ', 'hu': 'ÁÉÖŐÜŰ', 'no': 'ÆØÅ', 'pl': 'ĄĆĘŁŃÓŚŹŻ', 'pt': 'Ç',
    'ro': 'ĂÂÎȘȚ', 'sq': 'ÇË', 'sv': 'ÅÄÖ',
}
CYRILLIC = [chr(c) for c in range(0x0410, 0x0430)]
CYRILLIC_EXTRA = {'be': 'ІЎЁ', 'bg': '', 'ru': 'Ё', 'uk': 'ЄІЇҐ'}
GREEK = [chr(c) for c in range(0x0391, 0x03AA) if c != 0x03A2]
THAI = [chr(c) for c in range(0x0E01, 0x0E2F)]

HAND = {
    'de': ['-arb.', 'Abs.', 'Abt.', 'Apr.', 'Aug.', 'Bd.', 'Bsp.', 'Dez.', 'Di.', 'Do.',
           'Dr.', 'Fa.', 'Feb.', 'Fr.', 'Frl.', 'Hr.', 'Hrn.', 'Jan.', 'Jh.', 'Jhd.', 'Jr.',
           'Kap.', 'Mi.', 'Mio.', 'Mo.', 'Mrd.', 'Nov.', 'Nr.', 'Okt.', 'Prof.', 'Sa.',
           'Sep.', 'Sept.', 'So.', 'St.', 'Str.', 'Tel.', 'bzw.', 'ca.', 'd.h.', 'evtl.',
           'ggf.', 'inkl.', 'usw.', 'vgl.', 'z.B.', 'z.T.'],
    'fr': ['Dr.', 'Mgr.', 'Mlle.', 'Mme.', 'MM.', 'Pr.', 'St.', 'av.', 'boul.', 'cf.',
           'etc.', 'ex.', 'p.ex.', 'env.'],
    'es': ['Dr.', 'Dra.', 'Sr.', 'Sra.', 'Srta.', 'Ud.', 'Uds.', 'etc.', 'pág.', 'núm.'],
    'it': ['Dott.', 'Prof.', 'Sig.', 'Sig.ra', 'ecc.', 'pag.'],
    'pt': ['Dr.', 'Dra.', 'Sr.', 'Sra.', 'etc.', 'pág.'],
    'nl': ['A.A.S', 'Dr.', 'Prof.', 'blz.', 'bv.', 'enz.', 'o.a.'],
    'ru': ['г.', 'гг.', 'т.е.', 'т.д.', 'т.п.', 'см.'],
    'hi': ['डॉ.', 'श्री.', 'श्रीमती.', 'कु.', 'प्रो.'],
    'ta': ['திரு.'],
    'te': ['శ్రీ.', 'డా.', 'ప్రొ.', 'కీ.శే.', 'సా.శ.'],
    'th': ['กก.', 'กม.', 'ซม.', 'พ.ศ.', 'ค.ศ.', 'ดร.', 'นพ.', 'ผศ.', 'รศ.', 'ศ.'],
}

SCRIPT = {}
for code in LATIN_EXTRA:
    SCRIPT[code] = LATIN + list(LATIN_EXTRA[code])
for code in ['it', 'nl']:
    SCRIPT[code] = list(LATIN)
for code, extra in CYRILLIC_EXTRA.items():
    SCRIPT[code] = CYRILLIC + list(extra)
SCRIPT['el'] = GREEK
SCRIPT['th'] = THAI
for code in ['hi', 'ta', 'te']:
    SCRIPT[code] = []


def main():
    out = []
    out.append('#' + '-' * 79)
    out.append('# Abbreviation list for the sentence splitter. The format is as follows')
    out.append('#')
    out.append('#  LANGUAGE\tabbreviation')
    out.append('#')
    counts = {}
    lists = {'en': ENGLISH, 'un': NEUTRAL}
    for code, letters in SCRIPT.items():
        entries = sorted(set([l + '.' for l in letters] + HAND.get(code, [])))
        lists[code] = entries
    for code in sorted(lists):
        entries = lists[code]
        assert len(entries) == len(set(entries)), code
        counts[code] = len(entries)
        for e in entries:
            assert ' ' not in e and '\t' not in e, e
            out.append(code + '\t' + e)
    text = '\n'.join(out) + '\n'
    sys.stdout.write(text)
    sys.stderr.write('Entries per language: ' +
                     ', '.join('%s %d' % (c, counts[c]) for c in sorted(counts)) + '.\n')


if __name__ == '__main__':
    main()
