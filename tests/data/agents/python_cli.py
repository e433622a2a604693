"""A command-line tool written in Python that starts a helper outside its own process group.

Usage: python_cli.py STYLE SECONDS PID_FILE END

The helper writes its process id to PID_FILE and then sleeps for SECONDS (a length no other
process has, so the helper can be told apart). STYLE:

  detached     subprocess.Popen of `setsid -f env -i sh -c ...`: a session of its own and a cleared
               environment; subprocess closes every inherited descriptor above 2, so the helper
               keeps only the tool's standard input, output and error.
  double-fork  the tool forks, the child starts a session of its own, closes every descriptor above
               2 and forks again, and the grandchild starts the helper with an empty environment.

Once the helper is running the tool prints "ready"; with END "exit" it then exits, otherwise it
waits to be stopped.
"""

import os
import subprocess
import sys
import time

style, seconds, pid_file, end = sys.argv[1:5]
helper = f"echo $$ > {pid_file}.part; mv {pid_file}.part {pid_file}; exec sleep {seconds}"

if style == "detached":
    subprocess.Popen(["setsid", "-f", "env", "-i", "sh", "-c", helper]).wait()
elif style == "double-fork":
    child = os.fork()
    if child == 0:
        os.setsid()
        os.closerange(3, os.sysconf("SC_OPEN_MAX"))
        if os.fork() == 0:
            os.execve("/bin/sh", ["sh", "-c", helper], {})
        os._exit(0)
    os.waitpid(child, 0)
else:
    sys.exit(f"unknown style {style}")

while not os.path.exists(pid_file):
    time.sleep(0.01)
print("ready", flush=True)
if end != "exit":
    time.sleep(60)
