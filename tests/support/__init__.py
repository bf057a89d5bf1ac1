"""Scaffolding shared by the test modules: where the built modules are, the
child-interpreter runner, the leak measures. Test modules import from here
(and from the oracles), never from one another."""
