#ifndef SLURM_BACKEND_H
#define SLURM_BACKEND_H

#include "Backend.h"

// --backend slurm: each job's items as Slurm job arrays (see SlurmRunner.h).
const Backend& slurmBackend();

#endif
