"""The harness of the init-guard tests: a child interpreter executes a
module's definition (what its PyInit_<name> returns) on a module object of
its choosing, as a second import or a second interpreter would. The child's
path need not hold these helpers, so the harness is handed over as code."""
import textwrap

EXEC_DEFINITION = textwrap.dedent('''
    import ctypes as _ctypes


    def exec_definition(library, name, module):
        """PyModule_ExecDef(module, PyInit_<name>()) of the extension module
        file `library`: its status, or the error it set, raised."""
        init = getattr(_ctypes.PyDLL(library), f"PyInit_{name}")
        init.restype = _ctypes.c_void_p
        api = _ctypes.pythonapi
        api.PyModule_ExecDef.argtypes = [_ctypes.py_object, _ctypes.c_void_p]
        api.PyModule_ExecDef.restype = _ctypes.c_int
        return api.PyModule_ExecDef(module, init())
''')


def with_exec_definition(code):
    """`code` (dedented) with `exec_definition` defined before it."""
    return EXEC_DEFINITION + textwrap.dedent(code)


def second_module_object(name):
    """Child code that executes module `name`'s definition on a new module
    object after the import, then on the loaded module; it prints what each
    gave."""
    return with_exec_definition(f"""
        import types
        import {name} as loaded
        try:
            exec_definition(loaded.__file__, {name!r}, types.ModuleType({name!r}))
            print("accepted")
        except RuntimeError as e:
            print("RuntimeError:", e)
        print(exec_definition(loaded.__file__, {name!r}, loaded))
    """)


INTERPRETER_CHANGE = ("ImportError: Interpreter change detected - this module can only be loaded into one "
                      "interpreter per process.")


def second_interpreter(name, result):
    """Child code that imports module `name` (what it prints is dropped),
    then imports it again in a sub-interpreter; the file `result` then holds
    what that gave: "imported", or the ImportError and its message."""
    return textwrap.dedent(f"""
        import _testcapi, contextlib, io
        with contextlib.redirect_stdout(io.StringIO()):
            import {name}
        code = (
            "try:\\n"
            "    import {name}\\n"
            "    msg = 'imported'\\n"
            "except ImportError as e:\\n"
            "    msg = 'ImportError: ' + str(e)\\n"
            "open({str(result)!r}, 'w').write(msg)\\n")
        _testcapi.run_in_subinterp(code)
    """)
