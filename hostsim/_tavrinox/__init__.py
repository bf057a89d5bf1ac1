"""The parts of the stand-in host `Tavrinox`, one job a module. Import
`Tavrinox`, which publishes them; these modules are not its interface."""
