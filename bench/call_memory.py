#!/usr/bin/env python3
"""Peak memory of the main process for one large recognition call.

Starts the program in browser mode under a fresh home, sends ParseInvoiceFiles with
--paths paths (copies of one small file that is not an invoice, so the workers answer
fast) and prints the main process's peak resident memory (VmHWM) before and after the
call, and per path.

    python3 bench/call_memory.py --program build/ivbk --paths 100000
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/ivbk")
    ap.add_argument("--paths", type=int, default=100000)
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="ivbk-callmem-")
    try:
        os.makedirs(os.path.join(home, "files"))
        paths = []
        for i in range(100):
            p = os.path.join(home, "files", f"发票_{i:04d}_电子普通发票.pdf")
            with open(p, "wb") as f:
                f.write(b"not a pdf")
            paths.append(p)
        paths = [paths[i % len(paths)] for i in range(args.paths)]
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), IVBK_BROWSER="1")
        env.pop("IVBK_PORT", None)
        proc = subprocess.Popen([args.program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline()
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)", line)
            if not m:
                raise SystemExit(f"no address line: {line!r}")
            port, token = m.group(1), m.group(2)
            time.sleep(1)
            before = vm_hwm_kb(proc.pid)
            body = json.dumps([paths]).encode()
            req = urllib.request.Request(f"http://127.0.0.1:{port}/api/call/ParseInvoiceFiles", data=body,
                                         headers={"X-Ivbk-Token": token, "Content-Type": "application/json"})
            started = time.time()
            with urllib.request.urlopen(req, timeout=3600) as res:
                answer = res.read()
            took = time.time() - started
            after = vm_hwm_kb(proc.pid)
            records = json.loads(answer)["result"]
            print(f"paths: {args.paths}  records: {len(records)}  answer: {len(answer) / 1e6:.1f} MB  time: {took:.1f} s")
            print(f"main process peak memory: {before / 1024:.0f} MB before, {after / 1024:.0f} MB after the call; "
                  f"{(after - before) * 1024 / args.paths:.0f} bytes per path")
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
