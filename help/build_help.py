#!/usr/bin/env python3
"""Builds vireo.chm: usage: build_help.py TOPICS OUTDIR CHMCMD

One HTML page per line of TOPICS (page, title, text), a contents file
and a project file in OUTDIR/src, then the compiled OUTDIR/vireo.chm."""
import html
import os
import subprocess
import sys


def main():
    topics, out, chmcmd = sys.argv[1:4]
    src = os.path.join(out, "help-src")
    os.makedirs(src, exist_ok=True)
    pages = []
    with open(topics, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, title, text = line.split("\t")
            pages.append((name, title, text))
    for name, title, text in pages:
        back = "" if name == "index" else '<p><a href="index.html">Contents</a></p>\n'
        with open(os.path.join(src, name + ".html"), "w", encoding="utf-8") as f:
            f.write("<html><head><title>%s</title></head><body>\n<h1>%s</h1>\n<p>%s</p>\n%s</body></html>\n"
                    % (html.escape(title), html.escape(title), text, back))
    with open(os.path.join(src, "toc.hhc"), "w", encoding="utf-8") as f:
        f.write("<html><body><ul>\n")
        for name, title, _ in pages:
            f.write('<li><object type="text/sitemap"><param name="Name" value="%s">'
                    '<param name="Local" value="%s.html"></object>\n' % (html.escape(title), name))
        f.write("</ul></body></html>\n")
    with open(os.path.join(src, "vireo.hhp"), "w", encoding="utf-8") as f:
        f.write("[OPTIONS]\nCompiled file=vireo.chm\nContents file=toc.hhc\nDefault topic=index.html\n"
                "Title=Vireo Help\nLanguage=0x409\n\n[FILES]\n")
        for name, _, _ in pages:
            f.write(name + ".html\n")
    r = subprocess.run([chmcmd, "vireo.hhp"], cwd=src, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    chm = os.path.join(src, "vireo.chm")
    if r.returncode != 0 or not os.path.exists(chm):
        sys.stderr.write(r.stdout)
        return 1
    os.replace(chm, os.path.join(out, "vireo.chm"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
