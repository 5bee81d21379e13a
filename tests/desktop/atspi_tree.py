#!/usr/bin/python3
"""Prints what a screen reader learns of one application's windows, through
AT-SPI: a line "role|name|description|actions" for every object, depth first.
With --press NAME it first runs the press action of the object of that name.

    atspi_tree.py APPLICATION [--press NAME]
"""
import sys

import pyatspi


def objects(node):
    yield node
    for child in node:
        if child is not None:
            yield from objects(child)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def main():
    application, press = sys.argv[1], None
    if len(sys.argv) == 4 and sys.argv[2] == "--press":
        press = sys.argv[3]
    desktop = pyatspi.Registry.getDesktop(0)
    found = [app for app in desktop if app is not None and app.name == application]
    if not found:
        print("no application named " + application, file=sys.stderr)
        return 1
    for node in objects(found[0]):
        names = actions(node)
        print("|".join([node.getRoleName(), node.name, node.description, ",".join(names)]))
        if press is not None and node.name == press:
            node.queryAction().doAction([n.lower() for n in names].index("press"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
