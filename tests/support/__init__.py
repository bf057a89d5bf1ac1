"""Scaffolding shared by the test modules: where the built modules are, the
child-interpreter runner and the init-guard harness, the leak measures, the
scripted host with the live run's transcription, and the simulation's
wheels and session cases. Test modules import from here (and from the
oracles), never from one another."""
