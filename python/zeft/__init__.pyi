# The type stub of zeft: written by python/gen_stub.py from the package as built.
import datetime
import datetime as _dt
import enum
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Union

from zeft._errors import ZtConnectionError as ZtConnectionError
from zeft._errors import ZtError as ZtError
from zeft._errors import ZtNotFoundError as ZtNotFoundError
from zeft._errors import ZtRefusedError as ZtRefusedError
from zeft._errors import ZtTimeoutError as ZtTimeoutError

__version__: str

class Status(enum.IntEnum):
    NONE = 0
    SAVED = 5
    COMPLETE = 16
    WARNING = 21
    FAILED = 32
    KILLED = 48
    DYING = 261
    EXITING = 262
    REGISTERING = 265
    BLOCKED = 272
    PAUSED = 293
    SUSPENDED = 304
    PENDING = 320
    WAITING = 323
    BADLOGIN = 325
    RUNNING = 336
    @property
    def done(self) -> bool: ...

class JobFlag(enum.IntFlag):
    UNINTERRUPTIBLE = 1
    MEMORY_HARD_LIMIT = 2
    GRID = 4
    AUTO_MOUNT = 8
    EXPORT_ENVIRONMENT = 16
    EXPAND = 32
    THRIFTY = 64
    HOST_LIST = 256
    ELITE = 512
    MAIL = 1024
    DISABLE_WINDOWS_JOB_OBJECT = 2048
    DISABLE_CPU_LIMIT = 4096
    DISABLE_AUTO_COMPLETE = 8192
    AUTO_WRANGLING = 16384
    P_AGENDA = 32768
    MIGRATE_ON_FRAME_RETRY = 65536
    CONVERT_PATH = 131072
    ENABLE_WINDOWS_JOB_OBJECT = 262144
    NO_DEFAULTS = 524288

class Counts(NamedTuple):
    waiting: int
    running: int
    done: int
    failed: int

class Work:
    type_number: int
    xml_name: str
    name: str
    sub_id: int
    host: str
    status: Status
    address: str
    pid: int
    data: str
    id: int
    result: str
    retry: int
    retrydelay: int
    count: int
    dependency: str
    percent: int
    last_update: Optional[datetime.datetime]
    seq: int
    time_start: Optional[datetime.datetime]
    time_complete: Optional[datetime.datetime]
    mac_address: str
    time_cumulative: int
    @property
    def exit_status(self) -> Optional[int]: ...
    @property
    def run_time(self) -> Optional[float]: ...
    def __init__(self, *, name: str = ..., sub_id: int = ..., host: str = ..., status: Status = ..., address: str = ..., pid: int = ..., data: str = ..., id: int = ..., result: str = ..., retry: int = ..., retrydelay: int = ..., count: int = ..., dependency: str = ..., percent: int = ..., last_update: Optional[datetime.datetime] = ..., seq: int = ..., time_start: Optional[datetime.datetime] = ..., time_complete: Optional[datetime.datetime] = ..., mac_address: str = ..., time_cumulative: int = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Work: ...
    @staticmethod
    def from_xml(text: str) -> Work: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Work: ...

class Subjob:
    type_number: int
    xml_name: str
    id: int
    pid: int
    host: str
    status: Status
    address: str
    data: str
    result: str
    mac_address: str
    retry: int
    count: int
    last_update: Optional[datetime.datetime]
    seq: int
    time_start: Optional[datetime.datetime]
    time_complete: Optional[datetime.datetime]
    allocations: str
    time_cumulative: int
    def __init__(self, *, id: int = ..., pid: int = ..., host: str = ..., status: Status = ..., address: str = ..., data: str = ..., result: str = ..., mac_address: str = ..., retry: int = ..., count: int = ..., last_update: Optional[datetime.datetime] = ..., seq: int = ..., time_start: Optional[datetime.datetime] = ..., time_complete: Optional[datetime.datetime] = ..., allocations: str = ..., time_cumulative: int = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Subjob: ...
    @staticmethod
    def from_xml(text: str) -> Subjob: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Subjob: ...

class Variable:
    type_number: int
    xml_name: str
    pid: int
    name: str
    value: str
    cls: int
    last_update: Optional[datetime.datetime]
    def __init__(self, *, pid: int = ..., name: str = ..., value: str = ..., cls: int = ..., last_update: Optional[datetime.datetime] = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Variable: ...
    @staticmethod
    def from_xml(text: str) -> Variable: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Variable: ...

class Host:
    type_number: int
    xml_name: str
    name: str
    address: str
    cluster: str
    state: int
    resources: str
    flags: int
    properties: str
    stats: str
    restrictions: str
    groups: str
    subjobs: List[Subjob]
    locks: str
    reason: str
    description: str
    mac_address: str
    job_types: str
    last_update: Optional[datetime.datetime]
    def __init__(self, *, name: str = ..., address: str = ..., cluster: str = ..., state: int = ..., resources: str = ..., flags: int = ..., properties: str = ..., stats: str = ..., restrictions: str = ..., groups: str = ..., subjobs: List[Subjob] = ..., locks: str = ..., reason: str = ..., description: str = ..., mac_address: str = ..., job_types: str = ..., last_update: Optional[datetime.datetime] = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Host: ...
    @staticmethod
    def from_xml(text: str) -> Host: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Host: ...

class History:
    type_number: int
    xml_name: str
    job_id: int
    sub_id: int
    stamp: Optional[datetime.datetime]
    comment: str
    work_id: str
    def __init__(self, *, job_id: int = ..., sub_id: int = ..., stamp: Optional[datetime.datetime] = ..., comment: str = ..., work_id: str = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> History: ...
    @staticmethod
    def from_xml(text: str) -> History: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> History: ...

class Log:
    type_number: int
    xml_name: str
    job_id: int
    sub_id: int
    data: str
    host: str
    cls: int
    work_id: int
    work_name: str
    pos: int
    fullsize: int
    def __init__(self, *, job_id: int = ..., sub_id: int = ..., data: str = ..., host: str = ..., cls: int = ..., work_id: int = ..., work_name: str = ..., pos: int = ..., fullsize: int = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Log: ...
    @staticmethod
    def from_xml(text: str) -> Log: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Log: ...

class JobLink:
    type_number: int
    xml_name: str
    start: str
    end: str
    def __init__(self, *, start: str = ..., end: str = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> JobLink: ...
    @staticmethod
    def from_xml(text: str) -> JobLink: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> JobLink: ...

class Job:
    type_number: int
    xml_name: str
    id: int
    pid: int
    priority: int
    local_order: int
    global_order: int
    pgrp: int
    user: str
    domain: str
    password: str
    status: Status
    subjobs: List[Subjob]
    name: str
    cpus: int
    max_cpus: int
    todo: int
    cluster: str
    children: List[Job]
    agenda: List[Work]
    requirements: str
    reservations: str
    restrictions: str
    groups: str
    hosts: str
    host_order: str
    data: str
    queue: str
    prototype: str
    path: str
    reason: str
    logpath: str
    time_submit: Optional[datetime.datetime]
    time_start: Optional[datetime.datetime]
    time_complete: Optional[datetime.datetime]
    flags: JobFlag
    label: str
    account: str
    kind: str
    server_id: int
    last_update: Optional[datetime.datetime]
    timeout: int
    variables: List[Variable]
    agenda_status: Status
    subjob_status: Status
    retry_subjob: int
    retry_work: int
    omit_hosts: str
    omit_groups: str
    dependency: str
    deadline: Optional[datetime.datetime]
    mail_address: str
    notes: str
    prototype_path: str
    source_host: str
    immediate_cpus: int
    mask_status: Status
    eta: Optional[datetime.datetime]
    range: str
    agenda_timeout: int
    auto_migrate_count: int
    retrywork_delay: int
    p_agenda: List[Work]
    p_agenda_priority: int
    p_agenda_cpus: int
    prod_show: str
    prod_shot: str
    prod_seq: str
    prod_client: str
    prod_dept: str
    prod_custom1: str
    prod_custom2: str
    prod_custom3: str
    prod_custom4: str
    prod_custom5: str
    preflights: str
    postflights: str
    agenda_preflights: str
    agenda_postflights: str
    @property
    def counts(self) -> Counts: ...
    package: Dict[str, str]
    command: str
    env: Dict[str, str]
    chdir: str
    retries: int
    retry_delay: int
    time_limit: Optional[int]
    item_time_limit: Optional[int]
    @property
    def frames(self) -> None: ...
    @frames.setter
    def frames(self, frames: str) -> None: ...
    def __init__(self, *, id: int = ..., pid: int = ..., priority: int = ..., local_order: int = ..., global_order: int = ..., pgrp: int = ..., user: str = ..., domain: str = ..., password: str = ..., status: Status = ..., subjobs: List[Subjob] = ..., name: str = ..., cpus: int = ..., max_cpus: int = ..., todo: int = ..., cluster: str = ..., children: List[Job] = ..., agenda: List[Work] = ..., requirements: str = ..., reservations: str = ..., restrictions: str = ..., groups: str = ..., hosts: str = ..., host_order: str = ..., data: str = ..., queue: str = ..., prototype: str = ..., path: str = ..., reason: str = ..., logpath: str = ..., time_submit: Optional[datetime.datetime] = ..., time_start: Optional[datetime.datetime] = ..., time_complete: Optional[datetime.datetime] = ..., flags: JobFlag = ..., label: str = ..., account: str = ..., kind: str = ..., server_id: int = ..., last_update: Optional[datetime.datetime] = ..., timeout: int = ..., variables: List[Variable] = ..., agenda_status: Status = ..., subjob_status: Status = ..., retry_subjob: int = ..., retry_work: int = ..., omit_hosts: str = ..., omit_groups: str = ..., dependency: str = ..., deadline: Optional[datetime.datetime] = ..., mail_address: str = ..., notes: str = ..., prototype_path: str = ..., source_host: str = ..., immediate_cpus: int = ..., mask_status: Status = ..., eta: Optional[datetime.datetime] = ..., range: str = ..., agenda_timeout: int = ..., auto_migrate_count: int = ..., retrywork_delay: int = ..., p_agenda: List[Work] = ..., p_agenda_priority: int = ..., p_agenda_cpus: int = ..., prod_show: str = ..., prod_shot: str = ..., prod_seq: str = ..., prod_client: str = ..., prod_dept: str = ..., prod_custom1: str = ..., prod_custom2: str = ..., prod_custom3: str = ..., prod_custom4: str = ..., prod_custom5: str = ..., preflights: str = ..., postflights: str = ..., agenda_preflights: str = ..., agenda_postflights: str = ..., package: Mapping[str, str] = ..., command: str = ..., frames: str = ..., env: Mapping[str, str] = ..., chdir: str = ..., retries: int = ..., retry_delay: int = ..., time_limit: Optional[int] = ..., item_time_limit: Optional[int] = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> Job: ...
    @staticmethod
    def from_xml(text: str) -> Job: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> Job: ...

class JobGraph:
    type_number: int
    xml_name: str
    job_list: List[Job]
    job_link_list: List[JobLink]
    priority: int
    local_order: int
    global_order: int
    user: str
    domain: str
    name: str
    cpus: int
    cluster: str
    requirements: str
    reservations: str
    restrictions: str
    groups: str
    hosts: str
    queue: str
    flags: JobFlag
    account: str
    pgrp: int
    def __init__(self, *, job_list: List[Job] = ..., job_link_list: List[JobLink] = ..., priority: int = ..., local_order: int = ..., global_order: int = ..., user: str = ..., domain: str = ..., name: str = ..., cpus: int = ..., cluster: str = ..., requirements: str = ..., reservations: str = ..., restrictions: str = ..., groups: str = ..., hosts: str = ..., queue: str = ..., flags: JobFlag = ..., account: str = ..., pgrp: int = ...) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_xml(self) -> str: ...
    @staticmethod
    def from_bytes(data: bytes) -> JobGraph: ...
    @staticmethod
    def from_xml(text: str) -> JobGraph: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def __copy__(self) -> JobGraph: ...
    def add_job(self, job: Job) -> None: ...
    def add_link(self, start: str, end: str) -> None: ...
    def compile(self) -> List[Job]: ...

class Client:
    def __init__(self, supervisor: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    supervisor: Optional[str]
    timeout: Optional[float]
    def bottom(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def delete_variable(self, name: str, job: Optional[int] = ...) -> None: ...
    def get_variable(self, name: str, job: Optional[int] = ...) -> Optional[str]: ...
    def history(self, *ids: int) -> List[History]: ...
    def hold(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def hosts(self) -> List[Host]: ...
    def job(self, id: int) -> Job: ...
    def jobs(self, *, all: bool = ..., done: bool = ..., limit: Optional[int] = ..., **filters: Union[str, int, Status]) -> List[Job]: ...
    def kill(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def log(self, id: int, stderr: bool = ..., item: Optional[str] = ...) -> str: ...
    def logs(self, id: int, stderr: bool = ...) -> List[Log]: ...
    def pause(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def ping(self) -> None: ...
    def release(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def remove(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def resubmit(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def resume(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def retry(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def retry_items(self, job_id: int, *items: str) -> List[str]: ...
    def set_priority(self, job_id: int, priority: int) -> None: ...
    def set_variable(self, name: str, value: str, job: Optional[int] = ...) -> None: ...
    def submit(self, what: Union[Job, JobGraph, Iterable[Job]]) -> List[Job]: ...
    def time(self) -> _dt.datetime: ...
    def top(self, *ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
    def wait(self, *ids: int, every: float = ..., timeout: Optional[float] = ...) -> Dict[int, Status]: ...
    def work(self, id: int) -> List[Work]: ...

def bottom(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def delete_variable(name: str, job: Optional[int] = ...) -> None: ...
def get_variable(name: str, job: Optional[int] = ...) -> Optional[str]: ...
def history(*ids: int) -> List[History]: ...
def hold(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def hosts() -> List[Host]: ...
def job(id: int) -> Job: ...
def jobs(*, all: bool = ..., done: bool = ..., limit: Optional[int] = ..., **filters: Union[str, int, Status]) -> List[Job]: ...
def kill(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def log(id: int, stderr: bool = ..., item: Optional[str] = ...) -> str: ...
def pause(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def ping() -> None: ...
def release(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def remove(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def resubmit(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def resume(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def retry(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def retry_items(job_id: int, *items: str) -> List[str]: ...
def set_priority(job_id: int, priority: int) -> None: ...
def set_variable(name: str, value: str, job: Optional[int] = ...) -> None: ...
def submit(what: Union[Job, JobGraph, Iterable[Job]]) -> List[Job]: ...
def time() -> _dt.datetime: ...
def top(*ids: int, name: Optional[str] = ..., user: Optional[str] = ...) -> List[int]: ...
def wait(*ids: int, every: float = ..., timeout: Optional[float] = ...) -> Dict[int, Status]: ...
def work(id: int) -> List[Work]: ...
