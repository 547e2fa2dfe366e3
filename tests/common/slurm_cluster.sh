# shellcheck shell=bash
# A one-node Slurm cluster on this machine, for the job script's test and its benchmark: munged,
# slurmctld and slurmd from a temporary configuration in the caller's folder (its own key and
# socket, two ports no socket uses, its own state, spool and log folders), so that nothing of
# the machine's is read or changed and daemons the machine may run for others are left alone.
# Source it (bash), then:
#   cluster_start DIR CPUS [FOLDER]
#                           starts the daemons with DIR/slurm.conf exported as SLURM_CONF, a node
#                           of CPUS task slots; returns 1 when one does not start, with its log
#                           in DIR/log and cluster_failed naming it. Should the caller be killed
#                           outright, past its traps, a guard stops the cluster and removes FOLDER
#                           (default DIR), the caller's own
#   cluster_stop            cancels the cluster's jobs and stops its daemons, each wait bounded;
#                           safe to call twice
cluster_daemons=()  # "name pid", in start order
cluster_failed=
cluster_conf=

# A parent-death signal stops a daemon at once should the caller be killed outright (slurmd
# outlives it; the guard stops what is left).
_cluster_daemon() {
  local name=$1
  shift
  setpriv --pdeathsig TERM "$@" >"$cluster_dir/log/$name.out" 2>&1 &
  cluster_daemons+=("$name $!")
}

# Runs "$@" every 0.1 s until it succeeds, for at most $1 seconds.
_cluster_until() {
  local tries=$(($1 * 10))
  shift
  until "$@" >/dev/null 2>&1; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

# Waits as _cluster_until for the daemon started last to answer "$@"; gives up at once when it
# has exited.
_cluster_answers() {
  local tries=$(($1 * 10)) pid=${cluster_daemons[-1]#* }
  shift
  until "$@" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null && ((--tries > 0)) || return 1
    sleep 0.1
  done
}

_cluster_munge_answers() {
  munge --socket="$cluster_dir/run/munge.socket" --no-input | unmunge --socket="$cluster_dir/run/munge.socket"
}
_cluster_controller_up() { scontrol ping | grep -q 'is UP'; }
_cluster_node_idle() { [[ $(sinfo -h -n lumaband -o %t) == idle ]]; }

# Kills what is left of the cluster: every process started with its configuration's path in
# the environment, which no other process on the machine has.
_cluster_kill_rest() {
  local pid
  for pid in $(grep -lzxF "SLURM_CONF=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    echo "stopping a process left of the cluster: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null
  done
}

# For a caller killed outright (a test runner's time limit): a guard outside its process tree
# that, once the caller is gone, stops what is left and removes folder $1. It ends by itself, at
# the latest after an hour.
_cluster_guard() {
  local started
  started=$(cut -d' ' -f22 "/proc/$$/stat")
  # Without the mark itself, which it goes by.
  env -u SLURM_CONF setsid -f bash -c "$(declare -f _cluster_kill_rest)"'
    for ((i = 0; i < 3600; ++i)); do
      [[ $(cut -d" " -f22 "/proc/$1/stat" 2>/dev/null) == "$2" ]] || break
      sleep 1
    done
    _cluster_kill_rest "$3"
    rm -rf "$4"' _ "$$" "$started" "$cluster_conf" "$1" </dev/null >/dev/null 2>&1
}

cluster_start() {
  cluster_dir=$1
  local cpus=$2 socket=$1/run/munge.socket
  mkdir -p "$cluster_dir"/{log,state,spool,run}
  # Every daemon and task carries the path: the mark _cluster_kill_rest goes by.
  cluster_conf=$cluster_dir/slurm.conf
  export SLURM_CONF=$cluster_conf
  _cluster_guard "${3:-$1}"
  # Two ports no socket on the machine uses, below the range of outgoing connections.
  local used ports=() port
  used=" $(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | while read -r _ local _; do
    [[ $local == *:* ]] && printf '%d ' "$((16#${local##*:}))"
  done)"
  while ((${#ports[@]} < 2)); do
    port=$((20000 + RANDOM % 12000))
    [[ $used == *" $port "* || " ${ports[*]:-} " == *" $port "* ]] || ports+=("$port")
  done

  head -c 1024 /dev/urandom >"$cluster_dir/munge.key"
  chmod 600 "$cluster_dir/munge.key"
  _cluster_daemon munged munged --foreground --force --key-file="$cluster_dir/munge.key" --socket="$socket" \
    --pid-file="$cluster_dir/run/munged.pid" --log-file="$cluster_dir/log/munged.log" \
    --seed-file="$cluster_dir/state/munged.seed"
  _cluster_answers 10 _cluster_munge_answers || { cluster_failed=munged; return 1; }

  local user
  user=$(id -un)
  cat >"$cluster_conf" <<EOF
ClusterName=lumaband-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool
SlurmctldPidFile=$cluster_dir/run/slurmctld.pid
SlurmdPidFile=$cluster_dir/run/slurmd.pid
SlurmctldLogFile=$cluster_dir/log/slurmctld.log
SlurmdLogFile=$cluster_dir/log/slurmd.log
PlugStackConfig=$cluster_dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# Tasks start as soon as a slot is free, not at the next of the scheduler's 3-second rounds.
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
# The node has the task slots it is given, whatever the machine's cores.
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MailProg=/bin/true
NodeName=lumaband NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=lumaband Default=YES MaxTime=60 State=UP
EOF
  : >"$cluster_dir/plugstack.conf"
  _cluster_daemon slurmctld slurmctld -D -f "$cluster_conf"
  _cluster_answers 10 _cluster_controller_up || { cluster_failed=slurmctld; return 1; }
  _cluster_daemon slurmd slurmd -D -f "$cluster_conf" -N lumaband
  _cluster_answers 20 _cluster_node_idle || { cluster_failed=slurmd; return 1; }
}

_cluster_idle() { [[ -z $(squeue -h -o %i) ]]; }

cluster_stop() {
  [[ -n $cluster_conf ]] || return 0
  # Every step is tried, whatever the one before gave, also in a caller under set -e.
  local -
  set +e
  if ((${#cluster_daemons[@]} == 3)); then
    scancel --quiet --user="$(id -un)" 2>/dev/null
    _cluster_until 15 _cluster_idle
  fi
  local i pid tries
  for ((i = ${#cluster_daemons[@]} - 1; i >= 0; --i)); do
    pid=${cluster_daemons[i]#* } tries=100
    kill -TERM "$pid" 2>/dev/null || continue
    while kill -0 "$pid" 2>/dev/null && ((--tries > 0)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  cluster_daemons=()
  # A task whose node daemon went first.
  unset SLURM_CONF
  _cluster_kill_rest "$cluster_conf"
  cluster_conf=
  return 0
}
