#!/usr/bin/python3
"""Writes the starting inputs of the DOCX reader's fuzz target, from the documents of the
DOCX tests (tests/rag/docx_test.cpp).

Usage: make_docx_seeds.py OUT_DIR
A first byte 0x00 means "a whole .docx file"; 0x01 means "the bytes of word/document.xml".
"""
import io
import sys
import zipfile

from seed_files import write_seeds

NAMESPACE = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

BODIES = [
    "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>",
    "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br></w:br><w:t>c</w:t><w:cr/><w:t>d</w:t>"
    "<w:tab/><w:t>e</w:t><w:tab></w:tab><w:t>f</w:t><w:br w:type=\"page\"/></w:r></w:p>",
    "<w:p/><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/>",
    "<w:p><w:r><w:t>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; [&#66;&#x43;]</w:t></w:r></w:p>",
    "<w:p><w:r><w:t>x<![CDATA[hidden]]>y<!-- note -->z<?pi data?></w:t></w:r></w:p>",
    "<w:p><w:r><w:instrText>PAGE</w:instrText><w:t xml:space=\"preserve\"> kept </w:t></w:r></w:p>",
    "<w:p><w:r><w:t>line one\n  line two\r\n\t\u0639\u0631\u0628\u064a</w:t></w:r></w:p>",
    "<w:p><w:t>x</w:p>",
    "<w:p><w:t>&nbsp;</w:t></w:p>",
    # Runs of marks past 30, which the decomposition breaks with grapheme joiners: acute and
    # grave below in turn, out of canonical order; a mark that decomposes to two; a letter
    # whose compatibility form is a mark; Arabic vowel marks on one letter.
    "<w:p><w:t>a" + "\u0301\u0316" * 1000 + "b</w:t></w:p>",
    "<w:p><w:t>e" + "\u0301" * 29 + "\u0344\uff9e\u034f" + "\u0316" * 40 + "</w:t></w:p>",
    "<w:p><w:t>\u0643" + "\u0651\u064e" * 40 + "\u062a\u0627\u0628</w:t></w:p>",
]


def document(body):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:document xmlns:w="{NAMESPACE}"><w:body>{body}</w:body></w:document>').encode()


DOCUMENTS = [document(body) for body in BODIES] + [
    b'<?xml version="1.0"?>\n<!DOCTYPE w:document [<!ENTITY inner "INNER"><!ENTITY outer SYSTEM "/etc/hostname">]>'
    b'\n<w:document><w:p><w:t>a&inner;b&outer;c</w:t></w:p></w:document>',
    b"<w:document><w:p>",
    document("<w:p><w:t>caf</w:t></w:p>").replace(b"caf", b"caf\xe9"),  # not UTF-8
]


def archive(members, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as zf:
        for name, data in members:
            zf.writestr(name, data)
    return out.getvalue()


def main():
    seeds = []
    for xml in DOCUMENTS:
        seeds.append(b"\x01" + xml)
        members = [("[Content_Types].xml", b"<Types/>"), ("word/document.xml", xml)]
        seeds.append(b"\x00" + archive(members))
        seeds.append(b"\x00" + archive(members, zipfile.ZIP_STORED))
    seeds.append(b"\x00" + archive([("word/other.xml", DOCUMENTS[0])]))
    seeds.append(b"\x00PK but not really an archive")
    return write_seeds({f"seed-{index:03}": seed for index, seed in enumerate(seeds)})


if __name__ == "__main__":
    sys.exit(main())
