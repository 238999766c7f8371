#!/usr/bin/env python3
"""Prints the text of every <text> element of an SVG file, one per line.
Exits 1 when the file is not well-formed XML with an <svg> root."""
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print(f"not XML: {e}", file=sys.stderr)
    sys.exit(1)
if root.tag != SVG + "svg":
    print(f"root element is {root.tag}, not svg", file=sys.stderr)
    sys.exit(1)
for t in root.iter(SVG + "text"):
    print("".join(t.itertext()))
