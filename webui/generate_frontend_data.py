#!/usr/bin/env python3
"""Turns the web application's files into the compiled-in resource table `frontend_data`.

Usage: generate_frontend_data.py <built folder> <output folder>

The built folder is the web build's output: HTML pages at its root, hashed script bundles
and style sheets under "assets/". Every file there becomes one resource, in a fixed order
the resource provider scans (the first match wins): the files of "assets/" sorted by name,
then "index.html", then the other pages sorted by name. Each file becomes one
resource whose C name is the file name with every '.' turned into '_' and every
character other than ASCII letters, digits and '_' removed. The bytes are included with
the assembler's .incbin and followed by one zero byte that the size does not count.
Lookup by C name goes through a switch over a x31 hash of the name.
"""
import os
import re
import sys


def c_name(file_name: str) -> str:
    return re.sub(r"[^A-Za-z0-9_]", "", file_name.replace(".", "_"))


def name_hash(name: str) -> int:
    h = 0
    for byte in name.encode("utf-8"):
        h = (h * 31 + byte) & 0xFFFFFFFF
    return h - (1 << 32) if h & 0x80000000 else h


def built_files(built_dir: str) -> list:
    """The built files as paths relative to built_dir, in resource order."""
    assets_dir = os.path.join(built_dir, "assets")
    assets = []
    if os.path.isdir(assets_dir):
        for root, _, names in os.walk(assets_dir):
            for name in names:
                assets.append(os.path.relpath(os.path.join(root, name), built_dir))
    assets.sort(key=lambda path: (os.path.basename(path), path))

    pages = sorted(name for name in os.listdir(built_dir)
                   if os.path.isfile(os.path.join(built_dir, name)))
    pages.sort(key=lambda name: (name != "index.html", name))
    return assets + pages


def write_if_changed(path: str, text: str) -> None:
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main() -> int:
    source_dir, out_dir = sys.argv[1:3]
    paths = built_files(source_dir)
    files = [os.path.basename(p) for p in paths]
    names = [c_name(f) for f in files]

    problems = []
    if len(set(names)) != len(names):
        problems.append("two files share a C name")
    hashes = [name_hash(n) for n in names]
    if len(set(hashes)) != len(hashes):
        problems.append("two C names share a hash")
    if "index.html" not in files:
        problems.append("the build holds no index.html")
    for p in paths:
        if os.path.getsize(os.path.join(source_dir, p)) == 0:
            problems.append("empty file: " + p)
    if problems:
        sys.stderr.write("frontend_data: " + "; ".join(problems) + "\n")
        return 1

    os.makedirs(out_dir, exist_ok=True)
    sizes = [os.path.getsize(os.path.join(source_dir, p)) for p in paths]

    header = ["// Generated from the web build by generate_frontend_data.py; do not edit.",
              "#pragma once", "", "namespace frontend_data", "{",
              "const char* getNamedResource (const char* resourceName, int& dataSizeInBytes);",
              "const char* getNamedResourceOriginalFilename (const char* resourceName);",
              "extern const char* namedResourceList[];",
              "extern const char* originalFilenames[];",
              "const int namedResourceListSize = %d;" % len(files), ""]
    for n, size in zip(names, sizes):
        header.append("extern const char* %s;" % n)
        header.append("const int %sSize = %d;" % (n, size))
    header += ["} // namespace frontend_data", ""]

    src = ["// Generated from the web build by generate_frontend_data.py; do not edit.",
           '#include "webui/FrontendData.h"', "", "#include <cstring>", ""]
    for i, p in enumerate(paths):
        path = os.path.abspath(os.path.join(source_dir, p)).replace("\\", "\\\\").replace('"', '\\"')
        src.append('__asm__ (".section .rodata\\n"')
        src.append('         ".balign 16\\n"')
        src.append('         "quillmoor_frontend_resource_%d:\\n"' % i)
        src.append('         ".incbin \\"%s\\"\\n"' % path)
        src.append('         ".byte 0\\n"')
        src.append('         ".previous\\n");')
    src.append("")
    src.append('extern "C"')
    src.append("{")
    for i in range(len(files)):
        src.append('extern const char quillmoor_frontend_resource_%d[] __asm__ ("quillmoor_frontend_resource_%d");' % (i, i))
    src.append("}")
    src += ["", "namespace frontend_data", "{"]
    for i, n in enumerate(names):
        src.append("const char* %s = quillmoor_frontend_resource_%d;" % (n, i))
    src.append("")
    src.append("const char* namedResourceList[] = {")
    src += ['    "%s",' % n for n in names]
    src.append("};")
    src.append("")
    src.append("const char* originalFilenames[] = {")
    src += ['    "%s",' % f.replace('"', '\\"') for f in files]
    src.append("};")
    src += ["",
            "const char* getNamedResource (const char* resourceName, int& numBytes)",
            "{",
            "    unsigned int hash = 0;",
            "",
            "    if (resourceName != nullptr)",
            "        for (auto* c = resourceName; *c != 0; ++c)",
            "            hash = 31 * hash + (unsigned int) (unsigned char) *c;",
            "",
            "    // The hash picks the candidate; the name is compared too, so that an unknown",
            "    // name that happens to share a hash still finds nothing.",
            "    int index = -1;",
            "",
            "    switch ((int) hash)",
            "    {"]
    for i, (n, h, size) in enumerate(zip(names, hashes, sizes)):
        src.append("        case %d: index = %d; break;" % (h, i))
    src += ["        default: break;",
            "    }",
            "",
            "    static const int sizes[] = { %s };" % ", ".join(str(s) for s in sizes),
            "    static const char* const data[] = { %s };" % ", ".join(names),
            "",
            "    if (index >= 0 && std::strcmp (namedResourceList[index], resourceName) == 0)",
            "    {",
            "        numBytes = sizes[index];",
            "        return data[index];",
            "    }",
            "",
            "    numBytes = 0;",
            "    return nullptr;",
            "}",
            "",
            "const char* getNamedResourceOriginalFilename (const char* resourceName)",
            "{",
            "    if (resourceName == nullptr)",
            "        return nullptr;",
            "",
            "    for (int i = 0; i < namedResourceListSize; ++i)",
            "        if (std::strcmp (namedResourceList[i], resourceName) == 0)",
            "            return originalFilenames[i];",
            "",
            "    return nullptr;",
            "}",
            "} // namespace frontend_data", ""]

    write_if_changed(os.path.join(out_dir, "FrontendData.h"), "\n".join(header))
    write_if_changed(os.path.join(out_dir, "FrontendData.cpp"), "\n".join(src))
    return 0


if __name__ == "__main__":
    sys.exit(main())
