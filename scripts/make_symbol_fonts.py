#!/usr/bin/python3
"""Writes the symbol fonts that the page serves itself: every symbol that
the interface draws (toolbars, marks, dialogs), taken from Debian's Noto
fonts, so that none shows as an empty box on a machine without them.

Run by hand when the interface gains a symbol; needs the Debian packages
fonts-noto-color-emoji, fonts-noto-core, python3-fonttools, python3-brotli.
Writes web/src/styles/fonts/*.woff2 and web/src/styles/symbols.css.
"""
import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTO = '/usr/share/fonts/truetype/noto'
# In order of preference for a symbol: pictures in colour, then outlines.
SOURCES = [
    ('emoji', f'{NOTO}/NotoColorEmoji.ttf'),
    ('symbols', f'{NOTO}/NotoSansSymbols2-Regular.ttf'),
    ('math', f'{NOTO}/NotoSansMath-Regular.ttf'),
]
# Symbols of documents (the Symbol and Wingdings tables) are the documents'
# business, not the interface's.
SKIP = {os.path.join('web', 'src', 'viewers', 'docx', 'symbols.js')}
# Box drawing (U+2500 on) lays out exported text; every CJK font has it.
RANGES = [(0x2190, 0x24FF), (0x25A0, 0x2BFF), (0x1F000, 0x1FAFF)]
FAMILY = 'Orvantile Symbols'


def interface_symbols():
    found = set()
    for folder, _, files in os.walk(os.path.join(ROOT, 'web', 'src')):
        for name in files:
            if not name.endswith(('.js', '.css', '.html')):
                continue
            path = os.path.join(folder, name)
            if os.path.relpath(path, ROOT) in SKIP:
                continue
            with open(path, encoding='utf-8') as f:
                for ch in f.read():
                    if any(a <= ord(ch) <= b for a, b in RANGES):
                        found.add(ord(ch))
    return found


def main():
    wanted = interface_symbols()
    cmaps = {key: TTFont(path, lazy=True).getBestCmap() for key, path in SOURCES}
    chosen = {key: [] for key, _ in SOURCES}
    for cp in sorted(wanted):
        pictures = cp >= 0x1F000 or not any(cp in cmaps[k] for k, _ in SOURCES[1:])
        order = [k for k, _ in SOURCES] if pictures else [k for k, _ in SOURCES[1:]] + ['emoji']
        key = next((k for k in order if cp in cmaps[k]), None)
        if key is None:
            sys.exit(f'no font has U+{cp:04X} {chr(cp)}')
        chosen[key].append(cp)

    out = os.path.join(ROOT, 'web', 'src', 'styles', 'fonts')
    os.makedirs(out, exist_ok=True)
    faces = []
    for key, path in SOURCES:
        cps = chosen[key]
        if not cps:
            continue
        options = subset.Options()
        options.flavor = 'woff2'
        options.layout_features = ['*']
        options.name_IDs = ['*']
        options.notdef_outline = False
        font = TTFont(path)
        sub = subset.Subsetter(options)
        sub.populate(unicodes=cps)
        sub.subset(font)
        # A modified font goes under a name of its own.
        for record in font['name'].names:
            if record.nameID in (1, 4, 16):
                record.string = FAMILY
            elif record.nameID == 6:
                record.string = FAMILY.replace(' ', '') + '-' + key
        target = os.path.join(out, f'symbols-{key}.woff2')
        font.save(target)
        ranges = ', '.join(f'U+{cp:X}' for cp in cps)
        faces.append(f'@font-face {{\n  font-family: "{FAMILY}";\n  src: url("./fonts/symbols-{key}.woff2") format("woff2");\n'
                     f'  unicode-range: {ranges};\n}}\n')
        print(f'{target}: {len(cps)} symbols, {os.path.getsize(target)} bytes')
    with open(os.path.join(ROOT, 'web', 'src', 'styles', 'symbols.css'), 'w', encoding='utf-8') as f:
        f.write('/* The interface\'s symbols, served with the page (scripts/make_symbol_fonts.py writes\n'
                '   this file): fonts of the Noto family under the SIL Open Font License 1.1 (fonts/OFL.txt). */\n')
        f.write('\n'.join(faces))


if __name__ == '__main__':
    main()
