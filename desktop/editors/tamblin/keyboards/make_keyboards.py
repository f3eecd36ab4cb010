#!/usr/bin/env python3
"""Authoring tool of the key-map editor's keyboard files.

The editor's keyboards live in one readable text file per maker folder
(<folder>.kbd beside this script); the editor compiles them in as Qt
resources and reads nothing else. This script wrote those files and is kept
so that a maintainer can change a layout rule for every keyboard at once and
write them again:

    python3 make_keyboards.py        # rewrites every .kbd file here

The files are the data: a keyboard may also be edited by hand, and the
editor's tests check every file (counts, scan codes, overlaps, labels,
vocabulary) whichever way it was written.

How a keyboard is made from its row of the keyboard table:
  - the keys it has are taken in a fixed order of importance (for its kind:
    numeric hand-held, alphabetic in QWERTY, AZERTY or ABCD order, or a PC
    keyboard) until the row's key count is reached;
  - they are laid out as a user expects: function keys in a row above, the
    letters, the digit block (1 2 3 on top, as on a hand-held), the arrow
    cluster with a wider Enter below it, a wide Space, the other keys below;
  - every modifier column gets the key's built-in value for that modifier
    ("(VT)" keyboards send VT values, the others 5250/3270 ones);
  - scan codes (indices of the hand-held's key table, 1 to 511) are given
    column by column, unique within the keyboard. The two Windows keyboards
    take the simulated console's indices instead: characters by their code,
    F1-F24 256/280/304 (+ 412 with Alt), arrows 360-367, the editing keys
    353-374, Alt+digit 436-445, the extra hand-held keys the hot keys 380 on.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- the rows

# (folder, name, model, sub-folder, keys, columns), in table order.
ROWS = []


def rows(folder, text):
    for m in re.finditer(r'"([^"]*)" \(([^;,]*)(?:, sub-folder ([^;]*))?; (\d+) keys, (\d+) columns\)', text):
        ROWS.append((folder, m.group(1), m.group(2), m.group(3) or "", int(m.group(4)), int(m.group(5))))


rows("Symbol", '''"10x0 - 27 Key " (100027; 65 keys, 9 columns); "31x0 - 35 Key " (310035; 35 keys, 9 columns); "31x0 - 46 Key " (310046; 46 keys, 9 columns); "35x0 - 47 Key " (350047; 47 keys, 9 columns); "38x0 - 46 Key " (380046; 46 keys, 9 columns); "39x0 - 54 Key " (390054; 54 keys, 9 columns); "61x0 - 31 Key " (610031; 30 keys, 7 columns); "61x0 - 35 Key " (610035; 35 keys, 9 columns); "61x0 - 46 Key " (610046; 45 keys, 8 columns); "68x0 - 35 Key " (680035; 35 keys, 9 columns); "68x0 - 46 Key " (680046; 46 keys, 9 columns); "69x0 - 54 Key " (690054; 54 keys, 9 columns); "50x0 - 83 Key " (P65586; 85 keys, 4 columns); "75x0 - 35 Key " (750035; 34 keys, 9 columns); "75x0 - 49 Key " (750049; 47 keys, 7 columns); "1740" (S1740, sub-folder 1740; 129 keys, 5 columns); "2840" (S2840, sub-folder 2840; 123 keys, 5 columns); "3000_CE - 38 Key" (S300038, sub-folder 3000_CE; 38 keys, 8 columns); "8040" (S804023, sub-folder 8040; 23 keys, 3 columns); "8140 - 28 Key" (S814028, sub-folder 8140; 28 keys, 5 columns); "8140 - 37 Key" (S814037, sub-folder 8140; 37 keys, 7 columns); "8140 - 47 Key" (S814047, sub-folder 8140; 47 keys, 5 columns); "8840 - 9 Key" (S88409, sub-folder 8840; 119 keys, 5 columns); "8840 - 16 Key" (S884016, sub-folder 8840; 16 keys, 8 columns); "7940" (S7940, sub-folder 7940; 65 keys, 3 columns); "8940" (S8940, sub-folder 8940; 62 keys, 4 columns); "9000" (S9000, sub-folder 9000; 53 keys, 4 columns).''')
rows("AML", '"AML M7100" (A7100; 55 keys, 5 columns).')
rows("CASIO", '"Casio DT-800 (L,R)" (C80026; 26 keys, 6 columns); "Casio DT-800 (F3,F4)" (C80026; 26 keys, 6 columns); "Casio IT700" (IT700; 134 keys, 6 columns).')
rows("CITADEL", '"Citadel 9000" (CIT60; 85 keys, 4 columns).')
rows("CompSee", '"Compsee - ApexIII" (ApexIII; 56 keys, 7 columns).')
rows("denso", '"Denso 7500" (D750032; 32 keys, 7 columns); "Denso 103" (D10318; 124 keys, 4 columns); "Denso 200" (D20030; 30 keys, 4 columns).')
rows("HHP", '''"Dolphin Alpha " (HDLP36; 36 keys, 6 columns); "Dolphin Numeric " (HDLP20; 44 keys, 7 columns); "Dolphin 7500 " (P65586; 85 keys, 4 columns); "Dolphin 74xx-35key " (H740035, sub-folder Dolphin_74xx; 60 keys, 7 columns); "Dolphin 74xx-43key " (H740043, sub-folder Dolphin_74xx; 42 keys, 8 columns); "Dolphin 74xx-56key " (H740056, sub-folder Dolphin_74xx; 55 keys, 7 columns); "Dolphin 79xx-25key " (H790025, sub-folder Dolphin_79xx; 25 keys, 9 columns); "Dolphin 79xx-36key " (H790036, sub-folder Dolphin_79xx; 36 keys, 8 columns); "Dolphin 95xx-35key " (H950035, sub-folder Dolphin_95xx; 61 keys, 7 columns); "Dolphin 95xx-43key " (H950043, sub-folder Dolphin_95xx; 42 keys, 8 columns); "Dolphin 95xx-56key " (H950056, sub-folder Dolphin_95xx; 55 keys, 7 columns).''')
rows("Fujitsu", '"Fujitsu " (Fuj; 17 keys, 3 columns).')
rows("Ecom", '"Ecom i.roc " (Ecom_i_roc; 11 keys, 1 columns).')
rows("Datalogic", '"Datalogic 7400-24" (I20024; 50 keys, 6 columns); "Datalogic 7400-37" (I20041; 36 keys, 9 columns); "Datalogic 8500" (I20041; 36 keys, 9 columns); "Datalogic 9600-48" (I20048; 48 keys, 7 columns); "Datalogic 9600-32" (I20032; 32 keys, 9 columns).')
rows("IntelInst", '"Time Point" (BBTP23; 23 keys, 3 columns); "LanPoint Pro" (BLPP65; 65 keys, 4 columns); "LanPointCE" (BLPP65; 69 keys, 4 columns); "LanPoint" (BLPP65; 51 keys, 5 columns); "LanPointPlus" (BLPP65; 51 keys, 5 columns); "LanPointMobile" (MAT20449; 49 keys, 4 columns); "FactoryPoint" (BLPP65; 50 keys, 5 columns); "FactoryPoint Pro" (BLPP65; 50 keys, 5 columns).')
rows("Norand", '"Intermec Janus 2020" (J20246; 55 keys, 5 columns); "Norand 6400-51" (N64051; 51 keys, 4 columns).')
rows("Intermec", '''"Antares 2425" (A2425; 59 keys, 4 columns); "Antares 2415-37 key" (A2415; 37 keys, 6 columns); "Antares 2415-55 key" (A2415; 55 keys, 5 columns); "Antares 2435-57 key" (A2435; 57 keys, 5 columns); "Antares 2435-48 key" (A2435; 45 keys, 5 columns); "Antares 2435-37 key" (A2435; 39 keys, 6 columns); "Antares 2455" (A2455; 54 keys, 5 columns); "Antares 2475" (A2475; 64 keys, 4 columns); "Intermec 700" (I700; 22 keys, 7 columns); "Intermec CK30 42-key" (ICK3042; 42 keys, 6 columns); "Intermec CK30 52-key" (ICK3052; 52 keys, 4 columns); "Intermec CV60" (ICV60; 83 keys, 4 columns).''')
rows("LXE", '''"LXE MX2 25 key" (P33525; 25 keys, 8 columns); "LXE MX2 38 key" (P335vt; 51 keys, 6 columns); "LXE MX3_MX3X_VX6 QWERTY" (CE; 123 keys, 5 columns); "LXE MX6 35key" (H950035; 61 keys, 7 columns); "LXE MX6 43key" (H950043; 42 keys, 8 columns); "LXE MX6 56key" (H950056; 55 keys, 7 columns); "LXE VX1_VX2 60 ABCD A" (LXE560; 60 keys, 5 columns); "LXE VX1_VX2 60 QWERTY A" (LXE560; 60 keys, 5 columns); "LXE VX1_VX2 60 ABCD B" (LXE760; 60 keys, 5 columns); "LXE VX1_VX2 60 QWERTY B" (LXE760; 60 keys, 5 columns); "LXE VX1_VX2 85 QWERTY A" (LXE560; 85 keys, 4 columns); "LXE VX1_VX2 85 QWERTY B" (LXE760; 85 keys, 4 columns).''')
rows("Stellum", '"Stellum 4 line " (T00117; 33 keys, 6 columns); "Stellum 8 line " (T00229; 48 keys, 7 columns); "Stellum Kestro Gold " (T00418; 39 keys, 8 columns); "Stellum Kestro Platinum" (StlKestroP; 37 keys, 4 columns).')
PSC_TEXT = '''"PSC Falcon 315" (P70241; 39 keys, 8 columns); "PSC Falcon 325 (VT)" (P32552; 55 keys, 6 columns); "PSC Falcon 325 (3270/5250)" (P32552; 55 keys, 6 columns); "PSC Falcon 335/345" (P335vt; 51 keys, 6 columns); "PSC Falcon 335/345 25 key" (P33525; 25 keys, 8 columns); "PSC Falcon 345 48-key" (P34548; 48 keys, 6 columns); "PSC Falcon 51x" (P51069; 69 keys, 6 columns); "PSC Falcon 615" (LXE560; 60 keys, 5 columns); "PSC Falcon 615Q" (LXE560; 60 keys, 5 columns); "PSC Falcon 625" (LXE760; 60 keys, 5 columns); "PSC Falcon 625Q" (LXE760; 60 keys, 5 columns); "PSC Falcon 655" (LXE560; 85 keys, 4 columns); "PSC Falcon 665" (LXE760; 85 keys, 4 columns)'''
rows("PSC", PSC_TEXT + '''; "PSC Falcon 4210" (UT900; 134 keys, 6 columns); "PSC Falcon 4220" (P4420; 22 keys, 6 columns); "PSC Falcon 4410 26-key" (P441026; 29 keys, 6 columns); "PSC Falcon 4410 52-key" (P441052; 55 keys, 4 columns); "PSC Falcon 4410 52-key (5250)" (P4410525250; 55 keys, 4 columns); "PSC Falcon 4620" (P4620; 83 keys, 4 columns); "PSC Falcon 4620 (NEMA)" (P4620NEMA; 87 keys, 4 columns); "PSC Falcon 4620 (5250)" (P4625250; 87 keys, 4 columns).''')
rows("Percon", PSC_TEXT + ".")
rows("Teklogix", '"Teklogix 7035 56-key" (TKX7035; 56 keys, 9 columns); "Teklogix 7035 44-key" (TKX7035; 44 keys, 8 columns); "Teklogix 7035 36-key" (TKX7035; 54 keys, 9 columns); "Teklogix 82XXQWERTY" (TKX82XXQWERTY; 55 keys, 6 columns); "Teklogix 82XXAZERTY" (TKX82XXAZERTY; 55 keys, 6 columns); "Teklogix 82XXABC" (TKX82XXABC; 55 keys, 6 columns).')
rows("Telxon", '"Telxon 860 (VT)" (T86054; 54 keys, 7 columns); "Telxon 860 (3270/5250)" (T86054; 54 keys, 5 columns); "Telxon 960-45 (VT)" (T96045; 45 keys, 7 columns); "Telxon 960-45 (3270/5250)" (T96045; 45 keys, 5 columns).')
rows("Unitech", '"Unitech PT900-PT930" (UT900; 134 keys, 6 columns); "Unitech PA960" (UT900; 141 keys, 6 columns).')
rows("Windows", '"Windows Standard" (W101; 87 keys, 4 columns).')
rows("WindowsCE", '"Windows CE Standard" (CE; 123 keys, 5 columns).')

FOLDERS = []
for r in ROWS:
    if r[0] not in FOLDERS:
        FOLDERS.append(r[0])

# ---------------------------------------------------------------- labels

COMMON9 = [" unshifted:", "alpha lock:", "   shifted:", "   control:", "  function:", " func-ctrl:",
           "shift-func:", " ctrl-func:", "  alt-func:"]
PLAIN = ["UNMOD:", "SHIFT:", "  CTL:", "  ALT:", " FUNC:", "SH-FN:", "CT-FN:", "AL-FN:", "SH-CT:"]
COLOUR = [" NORMAL:", "  SHIFT:", " ORANGE:", "   BLUE:", "SH-ORNG:", "SH-BLUE:", "   CTRL:", "CT-ORNG:", "CT-BLUE:"]
GOLD = [" UNSHIFT:", "   SHIFT:", "    GOLD:", "    BLUE:", " CONTROL:", "SH-GOLD:", "SH-BLUE:", "CT-GOLD:", "CT-BLUE:"]

# Modifier each label stands for.
SEMANTICS = {
    "unshifted": "u", "UNMOD": "u", "NORMAL": "u", "UNSHIFT": "u",
    "alpha lock": "a",
    "shifted": "s", "SHIFT": "s",
    "control": "c", "CTL": "c", "CTRL": "c", "CONTROL": "c",
    "function": "f", "FUNC": "f", "ORANGE": "f", "GOLD": "f",
    "func-ctrl": "fc", "CT-FN": "fc", "CT-ORNG": "fc", "CT-GOLD": "fc",
    "shift-func": "sf", "SH-FN": "sf", "SH-ORNG": "sf", "SH-GOLD": "sf",
    "ctrl-func": "cf", "CT-BLUE": "cf",
    "alt-func": "af", "AL-FN": "af", "BLUE": "af",
    "SH-BLUE": "sb",
    "ALT": "alt",
    "SH-CT": "sc",
    "ALTGR": "gr",
}

LABEL_STYLE = {
    "Symbol": COMMON9, "HHP": COMMON9, "Datalogic": COMMON9, "Stellum": COMMON9, "Teklogix": COMMON9,
    "AML": PLAIN, "CITADEL": PLAIN, "Norand": PLAIN, "Intermec": GOLD, "IntelInst": PLAIN,
    "Unitech": PLAIN, "Windows": PLAIN, "CASIO": COLOUR, "CompSee": COLOUR, "denso": COLOUR,
    "Fujitsu": PLAIN, "Ecom": COMMON9, "LXE": COLOUR, "PSC": COLOUR, "Percon": COLOUR, "Telxon": PLAIN,
}


def labels_for(folder, cols):
    if folder == "WindowsCE":
        return ["UNMOD:", "SHIFT:", "  CTL:", "  ALT:", "ALTGR:"]
    return LABEL_STYLE[folder][:cols]


def semantic(label):
    return SEMANTICS[label.strip().rstrip(":")]

# ---------------------------------------------------------------- keys

SHIFTED_DIGIT = {"1": "bang", "2": "atsign", "3": "pound", "4": "dollar", "5": "percent", "6": "carat",
                 "7": "amper", "8": "star", "9": "lparen", "0": "rparen"}
PUNCT = {  # caption: (unshifted, shifted)
    ".": ("period", "gthan"), ",": ("comma", "lthan"), "-": ("dash", "under"), "/": ("fslash", "qmark"),
    ";": ("semi", "colon"), "'": ("apost", "quote"), "=": ("equal", "plus"), "[": ("lbrack", "lcurl"),
    "]": ("rbrack", "rcurl"), "\\": ("bslash", "vbar"), "`": ("gaccent", "tilde"), "+": ("plus", "plus"),
    "*": ("star", "star"),
}


class Key:
    def __init__(self, cap, group, values, w=2, h=2):
        self.cap, self.group, self.values, self.w, self.h = cap, group, values, w, h
        self.row = self.col = 0
        self.scans = {}


def letter(L, emul):
    i = ord(L) - ord("A")
    v = {"u": L.lower(), "a": L, "s": L, "c": "ctl_" + L.lower(), "sc": "ctl_" + L.lower()}
    if i < 24:
        v["f"] = "pf%d" % (i + 1)
    if i < 12:
        v["sf"] = "pf%d" % (i + 13)
    return Key(L, "alpha", v)


def digit(d, emul):
    n = 10 if d == "0" else int(d)
    v = {"u": d, "a": d, "s": SHIFTED_DIGIT[d], "f": "pf%d" % n, "sf": "pf%d" % (n + 10),
         "af": "0x%02X" % (0x30 + int(d))}
    if emul == "ibm" and n <= 3:
        v["fc"] = "pa%d" % n
    if n <= 4:
        v["sb"] = "pf%d" % (n + 20)
    return Key(d, "num", v)


def punct(c, emul, group="num"):
    u, s = PUNCT[c]
    return Key(c, group, {"u": u, "a": u, "s": s})


def fkey(n, emul):
    v = {"u": "pf%d" % n}
    if n + 12 <= 24:
        v["s"] = "pf%d" % (n + 12)
        v["f"] = "pf%d" % (n + 12)
    return Key("F%d" % n, "fn", v, 2, 1)


def arrow(name, emul):
    base = {"Up": "up", "Down": "down", "Left": "left", "Right": "rite"}[name]
    view = {"Up": "vwup", "Down": "vwdown", "Left": "vwleft", "Right": "vwrite"}[name]
    v = {"u": base, "s": view, "sf": view}
    if emul == "ibm":
        v["f"] = {"Up": "rollup", "Down": "rolldn", "Left": "home", "Right": "eof"}[name]
    else:
        v["f"] = {"Up": "rollup", "Down": "rolldn", "Left": "home", "Right": "bot"}[name]
    return Key(name, "nav", v)


def simple(cap, values, group="special", w=2, h=2):
    return Key(cap, group, dict(values), w, h)


def modifier(cap, value, cols_sem):
    return Key(cap, "special", {s: value for s in cols_sem})


def special_keys(emul, sems):
    """The other keys of a hand-held, most important first."""
    ibm = emul == "ibm"
    keys = [
        simple("Bksp", {"u": "bksp", "s": "del", "a": "bksp"}),
        modifier("Shift", "eshift", sems),
        simple("Reset" if ibm else "Esc", {"u": "reset", "s": "sysreq", "f": "attn"} if ibm else
               {"u": "0x1B", "s": "0x1B"}),
        modifier("Func", "efunc", sems),
        simple("Tab", {"u": "tab", "s": "baktab", "f": "baktab"}),
        simple("Del", {"u": "del", "s": "insert"}),
        modifier("Ctrl", "ectrl", sems),
        simple("Lamp", {"u": "elamp", "s": "elight", "f": "edark"}),
    ]
    if ibm:
        keys += [simple("FldExit", {"u": "fexit", "s": "fplus", "f": "fminus"}),
                 simple("Field+", {"u": "fplus"}), simple("Field-", {"u": "fminus"}),
                 simple("Dup", {"u": "dup", "s": "fm"}), simple("ErEOF", {"u": "eeof", "s": "nullend"}),
                 simple("SysRq", {"u": "sysreq"}), simple("Attn", {"u": "attn"}),
                 simple("Clear", {"u": "sysclr"}), simple("PA1", {"u": "pa1"}), simple("PA2", {"u": "pa2"}),
                 simple("PA3", {"u": "pa3"}), simple("Help", {"u": "help", "s": "stat"}),
                 simple("Print", {"u": "print"}), simple("Home", {"u": "home", "s": "top"}),
                 simple("End", {"u": "eof", "s": "bot"}), simple("Ins", {"u": "insert"}),
                 simple("RollUp", {"u": "rollup"}), simple("RollDn", {"u": "rolldn"}),
                 simple("NewL", {"u": "newl"}), simple("FM", {"u": "fm"}),
                 simple("DevCncl", {"u": "devcncl"}), simple("Redraw", {"u": "redraw", "s": "refresh"})]
    else:
        keys += [simple("PF1", {"u": "pf1"}), simple("PF2", {"u": "pf2"}), simple("PF3", {"u": "pf3"}),
                 simple("PF4", {"u": "pf4"}), simple("Home", {"u": "home", "s": "top"}),
                 simple("End", {"u": "bot"}), simple("Ins", {"u": "insert"}),
                 simple("PgUp", {"u": "rollup"}), simple("PgDn", {"u": "rolldn"}),
                 simple("Help", {"u": "help"}), simple("Print", {"u": "print"}),
                 simple("Clear", {"u": "sysclr"}), simple("Break", {"u": "0x03"}),
                 simple("Redraw", {"u": "redraw", "s": "refresh"}), simple("Stat", {"u": "stat"}),
                 simple("LF", {"u": "0x0A"}), simple("Ctl-Z", {"u": "ctl_z"}), simple("Ctl-C", {"u": "ctl_c"})]
    return keys


def alpha_order(name, keys, kind_hint):
    if "AZERTY" in name:
        return "azerty"
    if "QWERTY" in name:
        return "qwerty"
    if "ABCD" in name or "ABC" in name:
        return "abcd"
    return kind_hint


LETTER_ROWS = {
    "qwerty": ["QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"],
    "azerty": ["AZERTYUIOP", "QSDFGHJKLM", "WXCVBN"],
    "abcd": ["ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZ"],
}


def choose_keys(name, nkeys, emul, sems):
    """The keys of a hand-held keyboard, in the order of importance."""
    alpha = nkeys >= 44 or "QWERTY" in name or "AZERTY" in name or "ABC" in name
    order = alpha_order(name, nkeys, "qwerty" if nkeys >= 80 else "abcd")
    pool = []
    if nkeys < 16:
        # A tiny keypad: Enter, the arrows and a row of function keys.
        pool += [simple("Enter", {"u": "enter", "s": "newl"}, "nav", 4, 2)]
        pool += [arrow(a, emul) for a in ("Up", "Down", "Left", "Right")]
        pool += [fkey(n, emul) for n in range(1, 13)]
        return pool[:nkeys], None
    pool += [digit(d, emul) for d in "1234567890"]
    pool += [simple("Enter", {"u": "enter", "s": "fexit" if emul == "ibm" else "enter",
                              "f": "newl" if emul == "ibm" else "0x0A"}, "nav", 4, 2)]
    pool += [arrow(a, emul) for a in ("Up", "Down", "Left", "Right")]
    if alpha:
        for row in LETTER_ROWS[order]:
            pool += [letter(L, emul) for L in row]
        pool.append(simple("Space", {"u": "space", "a": "space", "s": "space"}, "space", 6, 2))
    pool += [fkey(n, emul) for n in range(1, 5)]
    pool += [punct(".", emul)]
    extra = special_keys(emul, sems)
    pool += extra[:4]
    pool += [punct("-", emul)]
    pool += [fkey(n, emul) for n in range(5, 9)]
    pool += extra[4:8]
    if not alpha:
        pool.append(simple("Space", {"u": "space", "a": "space", "s": "space"}, "space", 6, 2))
    pool += [fkey(n, emul) for n in range(9, 13)]
    pool += [punct(c, emul, "punct") for c in ",/;'=[]\\`"]
    pool += extra[8:]
    pool += [fkey(n, emul) for n in range(13, 25)]
    # Keypad copies of the digits for the largest keyboards.
    for d in "1234567890":
        k = digit(d, emul)
        k.cap = "KP" + d
        k.group = "keypad"
        pool.append(k)
    for c in "+*":
        pool.append(punct(c, emul, "keypad"))
    for c in "-./":
        k = punct(c, emul, "keypad")
        k.cap = "KP" + c
        pool.append(k)
    pool.append(simple("KPEnter", {"u": "enter"}, "keypad"))
    # The largest keyboards also carry the other emulation's keys.
    caps = {k.cap for k in pool}
    pool += [k for k in special_keys("vt" if emul == "ibm" else "ibm", sems) if k.cap not in caps]
    pool += [simple("Caps", {}), simple("Alt", {}), simple("Scan", {}), simple("Power", {}),
             simple("Vol+", {}), simple("Vol-", {})]
    assert len(pool) >= nkeys, (name, len(pool), nkeys)
    return pool[:nkeys], order


def layout_handheld(keys, order):
    """Positions in grid units (12 x 14 pixels each)."""
    fn = [k for k in keys if k.group == "fn"]
    alpha = [k for k in keys if k.group == "alpha"]
    num = [k for k in keys if k.group == "num"]
    nav = [k for k in keys if k.group == "nav"]
    space = [k for k in keys if k.group == "space"]
    rest = [k for k in keys if k.group in ("special", "punct", "keypad")]

    # Widths of the blocks side by side: letters, digits, arrows.
    alpha_w = 0
    if alpha:
        present = {k.cap for k in alpha}
        for i, letters in enumerate(LETTER_ROWS[order]):
            stagger = i if order != "abcd" else 0  # typewriter rows are staggered
            alpha_w = max(alpha_w, stagger + 2 * len([L for L in letters if L in present]))
    num_col = alpha_w + 1 if alpha else 0
    num_w = num_col + (min(len(num), 3) * 2 if num else 0)
    nav_col = num_w + 1 if (num or alpha) else 0
    width = max(nav_col + 6 if nav else 0, num_w, alpha_w, 12)

    # Function keys: rows of half height above the rest.
    per_row = max(1, width // 2)
    fn_rows = (len(fn) + per_row - 1) // per_row
    for i, k in enumerate(fn):
        k.row, k.col = i // per_row, (i % per_row) * 2
    row0 = fn_rows + 1 if fn else 0

    by_cap = {k.cap: k for k in alpha}
    r = row0
    if alpha:
        for i, letters in enumerate(LETTER_ROWS[order]):
            c = i if order != "abcd" else 0
            for L in letters:
                if L in by_cap:
                    by_cap[L].row, by_cap[L].col = r, c
                    c += 2
            r += 2
    # Digits as on a hand-held: 1 2 3 on top.
    for i, k in enumerate(num):
        k.row, k.col = row0 + (i // 3) * 2, num_col + (i % 3) * 2
    num_bottom = row0 + ((len(num) + 2) // 3) * 2
    cluster = {"Up": (0, 2), "Left": (2, 0), "Down": (2, 2), "Right": (2, 4)}
    nav_bottom = row0
    for k in nav:
        if k.cap in cluster:
            k.row, k.col = row0 + cluster[k.cap][0], nav_col + cluster[k.cap][1]
        else:  # Enter: wider, below the arrows
            k.row, k.col = row0 + 4, nav_col + 1
        nav_bottom = max(nav_bottom, k.row + 2)
    bottom = max(r, num_bottom, nav_bottom)

    # Space centred under the letters (or at the left), the other keys
    # around and below it.
    taken = set()
    if space:
        sc = max(0, (alpha_w - 6) // 2) if alpha else 0
        space[0].row, space[0].col = bottom, sc
        taken = set(range(sc, sc + 6))
    row, c = bottom, 0
    for k in rest:
        while row == bottom and (c in taken or c + 1 in taken):
            c += 1
        if c + 2 > width:
            row += 2
            c = 0
        k.row, k.col = row, c
        c += 2


# ---------------------------------------------------------------- PC keyboards

VK_F1 = 0x70


def char_name(code):
    """The vocabulary's name of a character code."""
    for n, c in VALUE_CODES:
        if c == code:
            return n
    return "0x%02X" % code


def char_index(code, shift=False):
    """Console key-table index of a character message."""
    if code == 8:
        return 368
    if code == 9:
        return 373 if shift else 370
    if code == 13:
        return 372
    if code == 27:
        return 371
    return code


ACCENTS = {"a": 0xE1, "e": 0xE9, "i": 0xED, "o": 0xF3, "u": 0xFA, "n": 0xF1, "c": 0xE7, "y": 0xFD,
           "s": 0xDF, "2": 0xB2, "3": 0xB3, "5": 0xA7, "=": 0xB1, "/": 0xF7, ".": 0xB7, ",": 0xB8, "d": 0xF0,
           "t": 0xFE, "l": 0xF8}
SHIFT_CHAR = {"1": "!", "2": "@", "3": "#", "4": "$", "5": "%", "6": "^", "7": "&", "8": "*", "9": "(",
              "0": ")", "-": "_", "=": "+", "[": "{", "]": "}", "\\": "|", ";": ":", "'": '"', ",": "<",
              ".": ">", "/": "?", "`": "~"}
CTRL_CHAR = {"[": 27, "\\": 28, "]": 29, "6": 30, "-": 31}


def pc_char_key(ch, cols, w=2):
    """A character key of a PC keyboard with the console's indices."""
    k = Key(ch.upper() if ch.isalpha() else ch, "pc", {}, w, 2)
    lower = ch
    upper = ch.upper() if ch.isalpha() else SHIFT_CHAR.get(ch, ch)
    k.values["u"], k.scans["u"] = char_name(ord(lower)), char_index(ord(lower))
    if upper != lower:
        k.values["s"], k.scans["s"] = char_name(ord(upper)), char_index(ord(upper), True)
    ctrl = ord(ch) - 96 if ch.isalpha() else CTRL_CHAR.get(ch)
    if ctrl is not None:
        k.values["c"] = char_name(ctrl)
        idx = char_index(ctrl)
        if idx == ctrl:  # control H, I, M and [ give the Backspace, Tab, Enter and Escape keys' indices
            k.scans["c"] = idx
    if ch.isdigit():
        alt = {"0": "dup", "1": "sysreq", "2": "attn", "3": "sysclr", "4": "help", "5": "print",
               "6": "pa1", "7": "pa2", "8": "pa3", "9": "fm"}[ch]
        k.values["alt"], k.scans["alt"] = alt, ord(ch) + 388
    if "gr" in cols and ch in ACCENTS:
        k.values["gr"], k.scans["gr"] = "0x%02X" % ACCENTS[ch], ACCENTS[ch]
    return k


def pc_fkey(n, cols):
    k = Key("F%d" % n, "pc", {}, 2, 1)
    ctrl = [11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24][n - 1]
    alt = [21, 22, 23, 24][n - 1] if n <= 4 else n
    k.values = {"u": "pf%d" % n, "s": "pf%d" % n, "c": "pf%d" % ctrl, "alt": "pf%d" % alt}
    vk = VK_F1 + n - 1
    k.scans = {"u": vk + 144, "s": vk + 168, "c": vk + 192, "alt": vk + 300}
    return k


def pc_key(cap, values, scans, w=2, h=2):
    k = Key(cap, "pc", dict(values), w, h)
    k.scans = dict(scans)
    return k


def pc_keyboard(cols, big):
    """A PC keyboard: the 87 keys of a tenkeyless board; with `big` also the
    keypad, F13-F24 and the seven extra keys of the hand-held (hot keys)."""
    keys = []

    def place(k, r, c):
        k.row, k.col = r, c
        keys.append(k)
        return k

    place(pc_key("Esc", {"u": "reset"}, {"u": 371}), 0, 0)
    for n in range(1, 13):
        place(pc_fkey(n, cols), 0, 4 + (n - 1) * 2 + ((n - 1) // 4))
    for cap, v in (("PrtSc", "print"), ("ScrLk", ""), ("Pause", "")):
        place(pc_key(cap, {"u": v} if v else {}, {}), 0, 33 + len([k for k in keys if k.cap in ("PrtSc", "ScrLk")]) * 2)
    top = 2
    if big:
        for n in range(13, 25):
            place(pc_fkey(n, cols), 1, 4 + (n - 13) * 2 + ((n - 13) // 4))
        top = 3
    # Main block, in half-key steps (2 units a key).
    r = top
    c = 0
    for ch in "`1234567890-=":
        place(pc_char_key(ch, cols), r, c)
        c += 2
    place(pc_key("Bksp", {"u": "bksp"}, {"u": 368}, 4), r, c)
    r += 2
    place(pc_key("Tab", {"u": "tab", "s": "baktab"}, {"u": 370, "s": 373}, 3), r, 0)
    c = 3
    for ch in "qwertyuiop[]":
        place(pc_char_key(ch, cols), r, c)
        c += 2
    place(pc_char_key("\\", cols, 3), r, c)
    r += 2
    place(pc_key("Caps", {}, {}, 4), r, 0)
    c = 4
    for ch in "asdfghjkl;'":
        place(pc_char_key(ch, cols), r, c)
        c += 2
    place(pc_key("Enter", {"u": "enter", "s": "enter"}, {"u": 372}, 4), r, c)
    r += 2
    place(pc_key("Shift", {x: "eshift" for x in cols}, {}, 5), r, 0)
    c = 5
    for ch in "zxcvbnm,./":
        place(pc_char_key(ch, cols), r, c)
        c += 2
    place(pc_key("Shift", {x: "eshift" for x in cols}, {}, 5), r, c)
    r += 2
    bottom = [("Ctrl", 3, "ectrl"), ("Win", 2, ""), ("Alt", 3, ""), ("Space", 12, "space"),
              ("AltGr" if "gr" in cols else "Alt", 3, ""), ("Win", 2, ""), ("Menu", 2, ""), ("Ctrl", 3, "ectrl")]
    c = 0
    for cap, w, v in bottom:
        if cap == "Space":
            place(pc_key(cap, {"u": "space"}, {"u": 32}, w), r, c)
        elif v:
            place(pc_key(cap, {x: v for x in cols}, {}, w), r, c)
        else:
            place(pc_key(cap, {}, {}, w), r, c)
        c += w
    main_w = 30
    # Editing block and arrows.
    ec = main_w + 1
    edit = [("Ins", "insert", 354), ("Home", "home", 353), ("PgUp", "rollup", 356),
            ("Del", "del", 369), ("End", "eof", 374), ("PgDn", "rolldn", 357)]
    for i, (cap, v, idx) in enumerate(edit):
        place(pc_key(cap, {"u": v}, {"u": idx}), top + (i // 3) * 2, ec + (i % 3) * 2)
    arrows = [("Up", "up", "vwup", 360, 364, top + 6, ec + 2), ("Left", "left", "vwleft", 362, 366, top + 8, ec),
              ("Down", "down", "vwdown", 361, 365, top + 8, ec + 2),
              ("Right", "rite", "vwrite", 363, 367, top + 8, ec + 4)]
    for cap, v, sv, idx, sidx, rr, cc in arrows:
        place(pc_key(cap, {"u": v, "s": sv}, {"u": idx, "s": sidx}), rr, cc)
    if big:
        kc = ec + 7
        pad = [("NumLk", "", 0, 0), ("/", "fslash", 0, 1), ("*", "star", 0, 2), ("-", "dash", 0, 3),
               ("7", "7", 1, 0), ("8", "8", 1, 1), ("9", "9", 1, 2), ("+", "plus", 1, 3),
               ("4", "4", 2, 0), ("5", "5", 2, 1), ("6", "6", 2, 2),
               ("1", "1", 3, 0), ("2", "2", 3, 1), ("3", "3", 3, 2), ("Enter", "enter", 3, 3),
               ("0", "0", 4, 0), (".", "period", 4, 2)]
        for cap, v, pr, pcol in pad:
            w = 4 if cap == "0" else 2
            h = 4 if cap in ("+", "Enter") else 2
            # The keypad gives the same characters as the main block: no
            # index of its own, so its keys are shown but not remapped.
            k = pc_key("KP" + cap if cap not in ("NumLk",) else cap, {"u": v} if v else {}, {}, w, h)
            place(k, top + pr * 2, kc + pcol * 2)
        hot = [("Help", "help"), ("Attn", "attn"), ("SysRq", "sysreq"), ("Clear", "sysclr"),
               ("Reset", "reset"), ("FldExit", "fexit"), ("Print", "print")]
        for i, (cap, v) in enumerate(hot):
            # Hot keys 193 on: table entries 380 on.
            place(pc_key(cap, {"u": v}, {"u": 193 + i + 187}, 3, 2), top + 10 + 1, i * 3)
    return keys

# ---------------------------------------------------------------- scan codes


def assign_scans(keys, sems, stride):
    used = set()
    need = []
    for k, key in enumerate(keys):
        for c, s in enumerate(sems):
            if s in key.values:
                need.append((k, c, s))
    if len(need) > 511:
        # Too many: the least important keys keep their later columns
        # without a code (the column shows their value, not changeable).
        drop = len(need) - 511
        need.sort(key=lambda t: (t[1] == 0, -t[0]))
        dropped = set(need[:drop])
        need = [t for t in need if t not in dropped]
        need.sort()
    rest = []
    for k, c, s in need:
        nat = stride * c + k
        if nat == 0:
            nat = 511
        if k < stride and 1 <= nat <= 511 and nat not in used:
            keys[k].scans[s] = nat
            used.add(nat)
        else:
            rest.append((k, c, s))
    free = [n for n in range(1, 512) if n not in used and not any(
        stride * c + k == n for k, c, s in rest if k < stride)]
    free += [n for n in range(1, 512) if n not in used and n not in free]
    for k, c, s in rest:
        n = next(x for x in free if x not in used)
        keys[k].scans[s] = n
        used.add(n)


# ---------------------------------------------------------------- writing

VALUE_CODES = []


def load_value_codes():
    """Character codes of the transmit vocabulary's names (the engine's
    remap value table, characters 0 to 126)."""
    codes = [("null", 0)]
    for i, ch in enumerate("abcdefghijklmnopqrstuvwxyz"):
        codes.append(("ctl_" + ch, i + 1))
    codes += [("ctl_lbrack", 27), ("ctl_bslash", 28), ("ctl_rbrack", 29), ("ctl_carat", 30), ("ctl_under", 31)]
    punct = ["space", "bang", "quote", "pound", "dollar", "percent", "amper", "apost", "lparen", "rparen",
             "star", "plus", "comma", "dash", "period", "fslash"]
    codes += [(p, 32 + i) for i, p in enumerate(punct)]
    codes += [(str(d), 48 + d) for d in range(10)]
    codes += [(p, 58 + i) for i, p in enumerate(["colon", "semi", "lthan", "equal", "gthan", "qmark", "atsign"])]
    codes += [(chr(65 + i), 65 + i) for i in range(26)]
    codes += [(p, 91 + i) for i, p in enumerate(["lbrack", "bslash", "rbrack", "carat", "under", "gaccent"])]
    codes += [(chr(97 + i), 97 + i) for i in range(26)]
    codes += [(p, 123 + i) for i, p in enumerate(["lcurl", "vbar", "rcurl", "tilde"])]
    VALUE_CODES.extend(codes)


def cell(key, s):
    v = key.values.get(s, "")
    n = key.scans.get(s, 0)
    if not v and not n:
        return "-"
    return "%s:%d" % (v or "", n)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def make_keyboard(folder, name, model, sub, nkeys, ncols):
    labels = labels_for(folder, ncols)
    sems = [semantic(l) for l in labels]
    emul = "vt" if "(VT)" in name else "ibm"
    if folder in ("Windows", "WindowsCE"):
        keys = pc_keyboard(sems, folder == "WindowsCE")
        for k in keys:
            k.values = {s: v for s, v in k.values.items() if s in sems}
            k.scans = {s: v for s, v in k.scans.items() if s in sems}
    else:
        keys, order = choose_keys(name, nkeys, emul, sems)
        layout_handheld(keys, order)
        for k in keys:
            k.values = {s: v for s, v in k.values.items() if s in sems}
        stride = 55 if name == "10x0 - 27 Key " else max(nkeys, 511 // ncols)
        if name == "10x0 - 27 Key ":
            # Its first key is the Right arrow, with a code in every column
            # but alpha lock.
            first = next(k for k in keys if k.cap == "Right")
            keys.remove(first)
            keys.insert(0, first)
            for s in sems:
                if s != "a":
                    first.values.setdefault(s, "")
            first.values["u"] = "rite"
            stride = 55
        elif stride * (ncols - 1) + nkeys > 511:
            stride = 511 // ncols
        assign_scans(keys, sems, stride)
        for k in keys:
            k.values = {s: v for s, v in k.values.items() if v or s in k.scans}
    assert len(keys) == nkeys, (name, len(keys), nkeys)
    out = ["keyboard " + quote(name), "model " + model]
    if sub:
        out.append("subfolder " + sub)
    out.append("labels " + " ".join(quote(l) for l in labels))
    out.append("# row col width height caption, then value:scan per column (- for none)")
    for k in keys:
        out.append("key %d %d %d %d %s %s" % (k.row, k.col, k.w, k.h, quote(k.cap),
                                              " ".join(cell(k, s) for s in sems)))
    out.append("end")
    return out


HEADER = """# Keyboards of the maker folder "%s" for the key-map editor.
#
# Written by make_keyboards.py (the project's own layouts; see there). One
# block per keyboard, in the keyboard table's order:
#   keyboard "<display name>"   (trailing blanks belong to the name)
#   model <terminal model identifier>
#   subfolder <folder>          (only offered when it exists in the maker folder)
#   labels "<label>" ...        (one per modifier column)
#   key ROW COL WIDTH HEIGHT "CAPTION" CELL...
#       position and size in grid units (12 x 14 pixels; height 0 is half a
#       row); one CELL per column: VALUE:SCAN (value from the transmit
#       vocabulary, empty for none; scan code 1-511, 0 for none) or "-"
#   shares "<folder>"           (the keyboard of that name in that folder)
#   end
"""


def main():
    load_value_codes()
    done = {}
    for folder in FOLDERS:
        lines = (HEADER % folder).splitlines()
        for (f, name, model, sub, nkeys, ncols) in ROWS:
            if f != folder:
                continue
            lines.append("")
            if folder == "Percon" and ("PSC", name) in done:
                lines += ["keyboard " + quote(name), "model " + model, 'shares "PSC"', "end"]
                continue
            lines += make_keyboard(folder, name, model, sub, nkeys, ncols)
            done[(folder, name)] = True
        with open(os.path.join(HERE, folder + ".kbd"), "w", newline="\n") as fp:
            fp.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
