#include "denovo/app/denovo_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/output_file.h"
#include "common/output_paths.h"
#include "common/ryx_exit.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"

namespace {

[[noreturn]] void refuse_reference(const char *format, const char *path, seq_db_t *db) {
  seq_db_free(db);
  fprintf(stderr, format, path);
  ryx_exit(1);
}

}  // namespace

std::string denovo_fragment_gexf_path(const char *prefix) { return std::string(prefix) + "_fragment.gexf"; }

std::string denovo_contig_gexf_path(const char *prefix) { return std::string(prefix) + "_contig.gexf"; }

denovo_run_files_t::denovo_run_files_t(const denovo_options_t *o) {
  for (int32_t i = 0; i < o->entry_count; i++) {
    const seq_file_info_t *entry = o->entries[i];
    inputs.push_back(entry->names[0]);
    if (seq_file_info_is_pair(entry)) inputs.push_back(entry->names[1]);
  }
  inputs.push_back(o->load_path);
  inputs.push_back(o->reference_path);
  outputs = {{"-o", o->output_path}, {"-f", o->feature_path}, {"-e", o->estimate_path},
             {"--memoryusage", o->memory_path}};
  for (int32_t stage = 1; stage < kDenovoStageContigs; stage++) {
    outputs.push_back({kDenovoSaveOptions[stage], o->save_paths[stage]});
  }
  if (o->graph_prefix != nullptr) {
    fragment_gexf = denovo_fragment_gexf_path(o->graph_prefix);
    contig_gexf = denovo_contig_gexf_path(o->graph_prefix);
    outputs.push_back({"--savegraph", fragment_gexf.c_str()});
    outputs.push_back({"--savegraph", contig_gexf.c_str()});
  }
}

void denovo_check_paths(const denovo_options_t *options) {
  const denovo_run_files_t files(options);
  // Every output is written beside its name and renamed over it when
  // complete, with the progress display on standard output: none may be a
  // pipe, a socket or a terminal (also not standard output under another
  // name), nor the regular file of standard output, standard error or
  // another descriptor the run was given for writing, which it would
  // replace with the progress shown, the messages and what was there
  // before.
  output_paths_refuse_streams(files.outputs.data(), files.outputs.size());
  output_paths_refuse_descriptor_files(files.outputs.data(), files.outputs.size(), kStdioNameOutputFile);
  output_paths_refuse_clashes(files.outputs.data(), files.outputs.size(), files.inputs.data(), files.inputs.size());
  for (const char *input : files.inputs) {
    if (input == nullptr || !input_path_is_stream(input)) continue;
    fprintf(stderr,
            "The input file %s is a pipe or device: ryx_denovo reads it more than once and needs a regular file.\n",
            input);
    ryx_exit(1);
  }
}

void denovo_check_output_path(const char *path) {
  struct stat st;
  bool ok;
  errno = 0;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Written in place later; opening it now could wait for a reader.
    ok = access(path, W_OK) == 0;
  } else {
    output_file_t *probe = output_file_open(path);
    ok = probe != nullptr;
    output_file_abandon(probe);
  }
  if (!ok) {
    fprintf(stderr, "Unable to open file %s: %s\n", path, strerror(errno != 0 ? errno : EIO));
    ryx_exit(1);
  }
}

seq_db_t *denovo_open_reference(const char *path) {
  // The reader has said why when it cannot open or read the file.
  seq_db_t *db = seq_db_open(path, 0, kSeqMaskReads, 0, 0);
  if (db == nullptr) ryx_exit(1);
  if (db->sequence_count == 0) refuse_reference("The reference file contains no sequences: %s\n", path, db);
  if (seq_db_get_max_length(db) <= 0) refuse_reference("The reference file contains no sequences: %s\n", path, db);
  seq_record_t *first = db->get(db, 0);
  const bool empty = first == nullptr || first->length == 0;
  seq_record_release(first);
  if (empty) refuse_reference("The first sequence of the reference file %s holds no bases.\n", path, db);
  return db;
}
