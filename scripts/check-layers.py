#!/usr/bin/env python3
"""Fails when an include runs back up the layers of the tree or reaches into another folder's
private header.

Layers, lowest first (each may include itself and what it is listed with):

    common, ber                  nothing (common: the vocabulary and the C API's LinkedList)
    iso                          ber
    mms                          ber, common
    client, model                mms and below (client also iso)
    server                       model, iso, mms and below
    scl                          model, client and below
    text rules (server/*Text*)   mms and below
    comtrade                     nothing (COMTRADE records, plain C++)
    programs                     what ALLOWED lists below: the window's manager (server/IEC61850Mgr),
                                 ui/, app/ (the workbench exports and checks SCL: scl, model),
                                 tools/relvaro-cli, tools/relvaro-ied (ui, cli and ied also
                                 comtrade)

A header named *_internal.h is private to its folder: only files of that folder (and the tests,
which test the folder from inside) include it. tests/, bench/ and fuzz/ may include anything else.

Usage: check-layers.py [ROOT]   (ROOT: the top of the tree; default: this script's parent's parent)
Exit status 0 when every include keeps to the rules, 1 otherwise (each offence on a line).
"""
import os
import re
import sys

# The layers each layer may include besides itself.
ALLOWED = {
    "common": set(),
    "ber": set(),
    "iso": {"ber"},
    "mms": {"ber", "common"},
    "client": {"iso", "mms", "ber", "common"},
    "model": {"mms", "ber", "common"},
    "server": {"model", "iso", "mms", "ber", "common"},
    "scl": {"model", "client", "iso", "mms", "ber", "common"},
    "text_rules": {"mms", "ber", "common"},
    "comtrade": set(),
    "manager": {"text_rules", "client", "iso", "mms", "ber", "common"},
    "ui": {"comtrade", "about_box", "manager", "text_rules", "scl", "model", "client", "iso", "mms", "ber", "common"},
    "about_box": {"ui"},  # ui/DialogUnits.h only, a header of its own
    "app": {"ui", "about_box", "manager", "text_rules", "scl", "model", "client", "iso", "mms", "ber", "common"},
    "cli": {"comtrade", "text_rules", "scl", "client", "model", "iso", "mms", "ber", "common"},
    "ied": {"comtrade", "server", "scl", "client", "model", "iso", "mms", "ber", "common"},
}

# The C API folder holds the public C headers of several layers.
C_API_HEADERS = {
    "iec61850_common.h": "common",
    "mms_common.h": "common",
    "linked_list.h": "common",
    "mms_value.h": "mms",
    "mms_variable_specification.h": "mms",
    "iec61850_client.h": "client",
    "iso_connection_parameters.h": "client",
}

FREE = ("tests/", "bench/", "fuzz/")


def layer_of(path):
    """The layer of a file given by its path from the top of the tree; None for free files."""
    if path.startswith(FREE):
        return None
    parts = path.split("/")
    if parts[0] == "iec61850":
        if parts[1] == "include":
            return C_API_HEADERS.get(parts[2], "client")
        return parts[1]
    if parts[0] == "server":
        return "manager" if parts[1].startswith("IEC61850Mgr") else "text_rules"
    if parts[0] == "app":
        return "about_box" if parts[1].startswith("CAboutDlg") else "app"
    if parts[0] == "ui":
        return "ui"
    if parts[0] == "comtrade":
        return "comtrade"
    if parts[0] == "tools" and len(parts) > 2:
        return {"relvaro-cli": "cli", "relvaro-ied": "ied"}.get(parts[1])
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def included_path(name):
    """The tree path an include names: folder-qualified from the top, or a C API header."""
    if "/" not in name and name in C_API_HEADERS:
        return "iec61850/include/" + name
    return name


def check(root):
    offences = []
    for folder, _, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder.startswith((".", "build")) or "/." in rel_folder:
            continue
        for file in files:
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.normpath(os.path.join(rel_folder, file)).replace(os.sep, "/")
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                target = included_path(match.group(1))
                if target.endswith(".moc"):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path}:{line}: includes {match.group(1)}"
                if target.endswith("_internal.h") and os.path.dirname(target) != os.path.dirname(path) \
                        and not path.startswith("tests/"):
                    offences.append(f"{where}, private to {os.path.dirname(target)}/")
                    continue
                source_layer, target_layer = layer_of(path), layer_of(target)
                if source_layer is None or target_layer is None or source_layer == target_layer:
                    continue
                if target_layer not in ALLOWED.get(source_layer, set()):
                    offences.append(f"{where}: layer {source_layer} may not use layer {target_layer}")
    return offences


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    offences = check(root)
    for offence in offences:
        print(offence)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
