#!/usr/bin/python3
"""Prints the path of a target's file in a build folder, as the CMake file
API's reply says (the folder's codemodel-v2 query must have been there when
CMake configured it).

    artifact.py BUILD TARGET
Exit status: 0 printed; 1 no reply, or no such target.
"""
import glob
import json
import os
import sys


def read(path):
    with open(path) as f:
        return json.load(f)


build, name = sys.argv[1:]
reply = os.path.join(build, ".cmake/api/v1/reply")
indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
if not indexes:
    sys.exit(f"artifact: {build} has no reply of the CMake file API")
model = read(os.path.join(reply, read(indexes[-1])["reply"]["codemodel-v2"]["jsonFile"]))
target = next((t for t in model["configurations"][0]["targets"] if t["name"] == name), None)
if target is None:
    sys.exit(f"artifact: {build} has no target {name}")
print(os.path.join(build, read(os.path.join(reply, target["jsonFile"]))["artifacts"][0]["path"]))
