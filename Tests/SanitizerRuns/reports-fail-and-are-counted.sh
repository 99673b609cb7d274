#!/usr/bin/env bash
# Runs the sanitizer probe with the options and suppressions of the project's sanitizer runs, once
# for each report this build's sanitizers make, and checks that each report ends the probe with the
# sanitizers' own exit status for its kind and lands where the runs count reports: the log folder
# or the probe's own output. The Qt cases make their report in our code under Qt's event loop (a
# timer's function, a queued function, a paint handler), which no suppression may match; the copy
# race is made by the C++ library's string members on both sides, and the handler leak in our
# code called by the URDF parser while it refuses a description.
#   reports-fail-and-are-counted.sh PROBE OPTIONS_SCRIPT KIND
set -u
probe="$1"
kind="$3"
# shellcheck source=/dev/null
source "$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
case "$kind" in
thread)
	cases=("race:$sanitizer_status_race:WARNING: ThreadSanitizer: data race"
		"timer-race:$sanitizer_status_race:WARNING: ThreadSanitizer: data race"
		"queued-race:$sanitizer_status_race:WARNING: ThreadSanitizer: data race"
		"copy-race:$sanitizer_status_race:WARNING: ThreadSanitizer: data race")
	;;
*)
	cases=("leak:$sanitizer_status_leak:ERROR: LeakSanitizer: detected memory leaks"
		"paint-leak:$sanitizer_status_leak:ERROR: LeakSanitizer: detected memory leaks"
		"handler-leak:$sanitizer_status_leak:ERROR: LeakSanitizer: detected memory leaks"
		"overflow:$sanitizer_status_error:runtime error: signed integer overflow")
	;;
esac
failures=0
for entry in "${cases[@]}"; do
	what="${entry%%:*}"
	rest="${entry#*:}"
	wanted="${rest%%:*}"
	expected="${rest#*:}"
	logs="$dir/$what"
	mkdir -p "$logs"
	sanitizer_options "$logs"
	"$probe" "$what" >"$logs/output" 2>&1
	status=$?
	if ((status != wanted)); then
		echo "FAIL ($what): the probe exited with $status, not the sanitizers' $wanted"
		failures=1
	fi
	if ! cat "$logs"/* | grep -q -F "$expected"; then
		echo "FAIL ($what): no \"$expected\" where the run counts reports"
		failures=1
	fi
done
if ((failures)); then
	# Shown with the report openings blanked, so that this test's output adds no report to the run.
	cat "$dir"/*/* | sed -E 's/(Sanitizer|runtime error)/[\1]/' | head -60
	exit 1
fi
echo "each report failed the probe and was found where the run counts reports"
