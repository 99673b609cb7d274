# Sanitizer runtime options of the project's sanitizer runs; sourced by scripts/test and by the
# test that checks where reports land.
#
#   sanitizer_options LOG_FOLDER   exports ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS
#
# Reports go to LOG_FOLDER/report.<pid>, except undefined-behaviour reports of the combined
# address,undefined build, which that runtime writes to standard error whatever its log path
# says: the run also reads the tests' output (scripts/test). Every report makes its process end
# with an exit status of the sanitizers' own, which no program of ours uses, so that the test it
# ran in fails, also when the process was a child that the test expects to fail with a status of
# its own and whose output the test keeps to itself (the tests' child-program helper fails on
# these statuses):
# - a memory error or undefined behaviour: status 71, at the first report. The combined runtime
#   keeps one exit status for both, set by whichever of ASAN_OPTIONS and UBSAN_OPTIONS it reads
#   last, so both say the same;
# - a leak: status 72 (no halt_on_error=0 in ASAN_OPTIONS, which would make a leaking process
#   exit 0);
# - a race: ThreadSanitizer goes on, so that a run collects them all, and ends the process with
#   status 66.
# The libraries we do not build (Qt, GLib, Mesa, xcb) have no instrumentation: the tool sees only
# the calls they make into the C library (allocation, copies, threads and locks), and not the
# atomics their own locks and queues are built on. ignore_noninstrumented_modules=1 keeps the
# synchronisation of those calls but not their memory accesses, so that Qt's own hand-overs are
# not reported as races, while every access that our code makes, also inside slots, timers and
# event handlers that Qt calls, is still checked. The C++ library is not instrumented either:
# the thread build compiles std::string's members into our code (CMakeLists.txt), so that the
# copies they make of our memory are checked too. Naming the libraries instead
# (called_from_lib) would also hide their locks, and a lock taken in one library and released
# in another would be reported.
sanitizer_status_error=71
sanitizer_status_leak=72
sanitizer_status_race=66

sanitizer_options() {
	local logs="$1"
	local supp
	supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
	export ASAN_OPTIONS="detect_leaks=1:exitcode=$sanitizer_status_error:log_path=$logs/report"
	export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:exitcode=$sanitizer_status_leak"
	export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1:exitcode=$sanitizer_status_error:log_path=$logs/report"
	export TSAN_OPTIONS="suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:halt_on_error=0:exitcode=$sanitizer_status_race:second_deadlock_stack=1:history_size=4:log_path=$logs/report"
}

# The lines that open a report, for grep -E.
sanitizer_report_pattern='^(WARNING: ThreadSanitizer|==[0-9]+==ERROR: (Address|Leak)Sanitizer|.*runtime error:)'
