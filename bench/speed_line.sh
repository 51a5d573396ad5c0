# Sourced by the bench scripts: one line comparing a step's time with a
# reference's, as "N.NNx faster" when the step took less time and as
# "N.NNx slower" when it took more, so that a ratio is never below 1.
#
#   speed_line LABEL REF_SECONDS STEP_SECONDS GOAL
#     LABEL: 2.50x faster (goal >= GOAL)
#     LABEL: 1.59x slower (goal >= GOALx faster)
speed_line() {
  local label="$1" ref="$2" step="$3" goal="$4"
  if [ "$(echo "$step <= $ref" | bc)" = 1 ]; then
    printf '%s: %.2fx faster (goal >= %s)\n' "$label" "$(echo "$ref / $step" | bc -l)" "$goal"
  else
    printf '%s: %.2fx slower (goal >= %sx faster)\n' "$label" "$(echo "$step / $ref" | bc -l)" "$goal"
  fi
}
