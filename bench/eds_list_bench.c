/* EDS's own window read, as a C program of EDS's clients does it: the registry, one calendar
 * connected, e_cal_client_get_object_list_as_comps_sync over the window. The floor the helper's
 * read of the same calendar is measured against (bench/eds_bench.py runs both).
 *
 *   eds_list_bench CALENDAR-UID START END       (times as 20250101T000000Z)
 * prints the number of components. */
#include <libecal/libecal.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  GError* error = NULL;
  ESourceRegistry* registry = e_source_registry_new_sync(NULL, &error);
  if (!registry) return 1;
  ESource* source = e_source_registry_ref_source(registry, argv[1]);
  if (!source) return 1;
  EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                              (guint32)-1, NULL, &error);
  if (!client) return 1;
  gchar* query = g_strdup_printf(
      "(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", argv[2], argv[3]);
  GSList* components = NULL;
  if (!e_cal_client_get_object_list_as_comps_sync(E_CAL_CLIENT(client), query, &components, NULL,
                                                  &error))
    return 1;
  printf("%u\n", g_slist_length(components));
  g_slist_free_full(components, g_object_unref);
  g_free(query);
  g_object_unref(client);
  g_object_unref(source);
  g_object_unref(registry);
  return 0;
}
