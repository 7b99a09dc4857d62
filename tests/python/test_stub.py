"""The type stub against the module: mypy's stubtest for names and types,
and, since pybind11's functions show stubtest no signature, their parameters
as pybind11 writes them into each docstring against the stub's."""
import ast
import inspect
import os
import re
import subprocess
import sys
import unittest

import kel

PACKAGE = os.path.dirname(kel.__file__)
ALLOWLIST = os.environ["KEL_STUBTEST_ALLOWLIST"]


def stub_parameters():
    """{qualified name: [parameter names]} of the stub's functions and methods."""
    with open(os.path.join(PACKAGE, "__init__.pyi")) as stub:
        tree = ast.parse(stub.read())
    found = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.FunctionDef):
                a = node.args
                found[prefix + node.name] = [p.arg for p in a.posonlyargs + a.args] + \
                    ["*"] * bool(a.kwonlyargs) + [p.arg for p in a.kwonlyargs]
            elif isinstance(node, ast.ClassDef):
                visit(node.body, prefix + node.name + ".")
    visit(tree.body, "")
    return found


def runtime_parameters(function):
    """The parameter names in pybind11's signature line "name(a: T, *, b: T = x) -> R"."""
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(") ->")]
    names = []
    for part in re.split(r",\s*(?![^\[\]()]*[\])])", inside):
        part = part.strip()
        names.append("*" if part == "*" else part.split(":")[0].strip())
    return names


class StubTest(unittest.TestCase):
    def test_stubtest_finds_nothing(self):
        env = dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE))
        done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "kel", "--allowlist", ALLOWLIST],
                              capture_output=True, text=True, env=env, cwd=os.path.dirname(PACKAGE))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_every_binding_has_the_stubs_parameters(self):
        stub = stub_parameters()
        checked = 0
        for owner, prefix in ((kel, ""), (kel.Model, "Model.")):
            for name, function in vars(owner).items():
                if name.startswith("_") or not callable(function) or inspect.isclass(function) or \
                        not (function.__doc__ or "").startswith(name + "("):
                    continue
                with self.subTest(name=prefix + name):
                    self.assertEqual(stub[prefix + name], runtime_parameters(function))
                    checked += 1
        self.assertGreater(checked, 15)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
