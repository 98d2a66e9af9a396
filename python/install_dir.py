"""Prints the folder, relative to the prefix given, where that prefix's Python
looks for packages: Debian's lib/python3/dist-packages under a prefix named
usr (/usr itself, or CPack's staging of it), the folder on this interpreter's
own path under the prefix (/usr/local/lib/python3.X/dist-packages on Debian),
or else sysconfig's platlib for the prefix (lib/python3.X/site-packages)."""

import os
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
if os.path.basename(prefix) == "usr":
    print("lib/python3/dist-packages")
    sys.exit(0)
for folder in sys.path:
    folder = os.path.abspath(folder)
    if folder.startswith(prefix + os.sep) and folder.endswith(("dist-packages", "site-packages")):
        print(os.path.relpath(folder, prefix))
        sys.exit(0)
platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
print(os.path.relpath(platlib, prefix))
