# Thin wrapper over scripts/: `make run` starts the program, `make test` runs every suite.
.PHONY: run test build bootstrap test-sanitize format format-check lint fuzz
run:
	@scripts/run
test:
	@scripts/test
build:
	@scripts/bootstrap && scripts/build local
bootstrap:
	@scripts/bootstrap
test-sanitize:
	@scripts/bootstrap && scripts/build sanitize && bash -c 'root=$$PWD && source scripts/node/env.sh && ctest --preset sanitize'
format:
	@scripts/bootstrap && scripts/check format
format-check:
	@scripts/bootstrap && scripts/check format-check
lint:
	@scripts/bootstrap && scripts/check lint
fuzz:
	@fuzz/run
